#include "calendar/OccurrenceWalk.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/Errors.h"
#include "calendar/SubDailyRule.h"
#include "calendar/TimeZones.h"

namespace tarnwick {
namespace {

// The EXDATE and RECURRENCE-ID values of one series, matched as SameOccurrence does.
class InstanceSet {
  public:
    explicit InstanceSet(const ICalTime& series) : series_(series) {}

    void Add(const ICalTime& v) {
        if (v.hasTime && series_.hasTime)
            instants_.insert(v.On(series_).Utc().Seconds());
        else
            days_.insert(v.wall.DayNumber());
    }
    bool Has(const ICalTime& occurrence) const {
        return (occurrence.hasTime && !instants_.empty() && instants_.count(occurrence.Utc().Seconds())) ||
               days_.count(occurrence.wall.DayNumber());
    }

  private:
    ICalTime series_;
    std::set<std::int64_t> instants_;
    std::set<std::int64_t> days_;
};

icaltimetype ToIcal(const ICalTime& v) {
    icaltimetype t = icaltime_null_time();
    t.year = v.wall.Year();
    t.month = v.wall.Month();
    t.day = v.wall.Day();
    t.is_date = v.hasTime ? 0 : 1;
    if (v.hasTime) {
        t.hour = v.wall.Hour();
        t.minute = v.wall.Minute();
        t.second = v.wall.Second();
    }
    if (v.IsUtc())
        t.zone = icaltimezone_get_utc_timezone();
    else if (v.resolved)
        t.zone = v.resolved;
    return t;
}

ICalTime Like(const ICalTime& model, const icaltimetype& t) {
    ICalTime v = model;
    v.wall = DateTime(DaysFromCivil(t.year, t.month, t.day) * 86400 +
                          (model.hasTime ? t.hour * 3600 + t.minute * 60 + t.second : 0),
                      DateKind::Unspecified);
    return v;
}

std::optional<ICalTime> EndOf(const ICalTime& start, const std::optional<std::int64_t>& length) {
    if (!length) return std::nullopt;
    return start.Shifted(*length);
}

}  // namespace

class OccurrenceWalk::Source {
  public:
    virtual ~Source() = default;
    // The next occurrence of this source without taking it.
    virtual const std::optional<Occurrence>& Peek() = 0;
    virtual void Pop() = 0;
};

namespace {

// One event that occurs once at its own start (an override, a single event, an orphan override).
class Single final : public OccurrenceWalk::Source {
  public:
    Single(ICalEvent event, const std::optional<DateTime>& from) {
        auto start = event.Start();
        if (!start) start = event.RecurrenceId();
        if (!start) return;
        Occurrence o{*start, EndOf(*start, event.Length()), event, start->Local()};
        if (!from || o.key >= *from) next_ = std::move(o);
    }
    const std::optional<Occurrence>& Peek() override { return next_; }
    void Pop() override { next_.reset(); }

  private:
    std::optional<Occurrence> next_;
};

// The dates of one RRULE (or EXRULE): sub-daily rules from SubDailyRule, the others from libical's
// iterator. DTSTART is the first occurrence of a series whether or not the rule gives it, so for an
// RRULE whose dates do not include DTSTART, COUNT leaves one date fewer to the rule.
class RuleDates {
  public:
    RuleDates(icalrecurrencetype rule, const ICalTime& start, const std::optional<DateTime>& from,
              bool startCounts)
        : model_(start) {
        if (SubDailyRule::Applies(rule)) {
            std::optional<std::int64_t> until;
            if (!icaltime_is_null_time(rule.until)) until = UntilWall(rule.until, start);
            std::optional<std::int64_t> target;
            if (from) target = start.At(from->AddDays(-1).ToUtc()).wall.Seconds();
            std::int64_t count = rule.count;
            if (count > 0 && startCounts) {
                // The pattern alone decides here; a bound rule cannot be asked before it exists.
                SubDailyRule pattern(rule, start.wall.Seconds(), std::nullopt, 0, std::nullopt);
                if (!pattern.Has(start.wall.Seconds()) && --count == 0) return;
            }
            subDaily_ = std::make_unique<SubDailyRule>(rule, start.wall.Seconds(), until, count, target);
            return;
        }
        it_ = icalrecur_iterator_new(rule, ToIcal(start));
        if (!it_) return;
        if (rule.count > 0) {
            // COUNT rules cannot jump: walked from their first date, which tells whether DTSTART is one.
            if (startCounts) {
                pending_ = Take();
                if (pending_ && pending_->wall != start.wall) limit_ = rule.count - 1;
            }
            return;
        }
        if (!from) return;
        // Jump close to the window: the look-back start on the series' own clock, a day early for
        // the difference between that clock and local time.
        ICalTime target = start.At(from->AddDays(-1).ToUtc());
        if (target.wall > start.wall) icalrecur_iterator_set_start(it_, ToIcal(target));
    }
    ~RuleDates() {
        if (it_) icalrecur_iterator_free(it_);
    }
    RuleDates(const RuleDates&) = delete;
    RuleDates& operator=(const RuleDates&) = delete;

    std::optional<ICalTime> Next() {
        if (limit_ && given_ >= *limit_) return std::nullopt;
        std::optional<ICalTime> v;
        if (pending_) {
            v = pending_;
            pending_.reset();
        } else if (subDaily_) {
            if (auto t = subDaily_->Next()) {
                v = model_;
                v->wall = DateTime(*t, DateKind::Unspecified);
                if (!model_.hasTime) v->wall = v->wall.Date();
            }
        } else {
            v = Take();
        }
        if (v) ++given_;
        return v;
    }

  private:
    std::optional<ICalTime> Take() {
        if (!it_) return std::nullopt;
        const icaltimetype t = icalrecur_iterator_next(it_);
        if (icaltime_is_null_time(t) || t.year > 9999) {
            icalrecur_iterator_free(it_);
            it_ = nullptr;
            return std::nullopt;
        }
        return Like(model_, t);
    }

    // UNTIL on the series' own clock: a UTC value is converted, a floating one or a date taken as
    // written (a date includes its whole day).
    static std::int64_t UntilWall(const icaltimetype& until, const ICalTime& start) {
        const std::int64_t wall =
            DaysFromCivil(until.year, until.month, until.day) * 86400 +
            (until.is_date ? 86399 : until.hour * 3600 + until.minute * 60 + until.second);
        if (until.is_date || !icaltime_is_utc(until) || !start.zone) return wall;
        return start.At(DateTime(wall, DateKind::Utc)).wall.Seconds();
    }

    ICalTime model_;
    icalrecur_iterator* it_ = nullptr;
    std::unique_ptr<SubDailyRule> subDaily_;
    std::optional<ICalTime> pending_;
    std::optional<long> limit_;
    long given_ = 0;
};

// A master with its rules, dates, exceptions and the occurrences its overrides replace.
class Series final : public OccurrenceWalk::Source {
  public:
    Series(ICalEvent master, const ICalTime& start, const InstanceSet& overridden,
           std::optional<DateTime> from)
        : master_(master),
          start_(start),
          length_(master.Length()),
          overridden_(overridden),
          exdates_(start),
          from_(from) {
        icalcomponent* c = master.Component();
        candidates_.push_back(Dated::Of(start));
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
            rules_.push_back(std::make_unique<RuleDates>(icalproperty_get_rrule(p), start, from, true));
        }
        for (auto& rule : rules_) heads_.push_back(Dated::Of(rule->Next()));
        // EXRULE is deprecated, but older clients still write it: its dates are taken out.
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_EXRULE_PROPERTY)) {
            exrules_.push_back(std::make_unique<RuleDates>(icalproperty_get_exrule(p), start, from, false));
            exheads_.push_back(Dated::Of(exrules_.back()->Next()));
        }
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype d = icalproperty_get_rdate(p);
            const bool period = icaltime_is_null_time(d.time);
            const icaltimetype t = period ? d.period.start : d.time;
            if (icaltime_is_null_time(t)) continue;
            const ICalTime v = master.Read(t, p);
            // A period lasts until its own end (or for its own duration), not the master's length.
            std::optional<std::int64_t> length;
            if (period && !icaltime_is_null_time(d.period.end)) {
                const ICalTime end = master.Read(d.period.end, p);
                length = v.hasTime && end.hasTime ? end.Utc().Seconds() - v.Utc().Seconds()
                                                  : end.wall.Seconds() - v.wall.Seconds();
            } else if (period && !icaldurationtype_is_bad_duration(d.period.duration) &&
                       !icaldurationtype_is_null_duration(d.period.duration)) {
                length = icaldurationtype_as_int(d.period.duration);
            }
            rdates_.push_back(Dated::Of(v, length));
        }
        std::sort(rdates_.begin(), rdates_.end(),
                  [](const Dated& a, const Dated& b) { return a.key < b.key; });
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
            icalvalue* value = icalproperty_get_value(p);
            if (!value ||
                (icalvalue_isa(value) != ICAL_DATE_VALUE && icalvalue_isa(value) != ICAL_DATETIME_VALUE))
                continue;
            const icaltimetype t = icalvalue_get_datetime(value);
            if (icaltime_is_null_time(t)) continue;
            exdates_.Add(master.Read(t, p));
        }
        Advance();
    }

    const std::optional<Occurrence>& Peek() override { return next_; }
    void Pop() override { Advance(); }

  private:
    // A date with its local reading, computed once: the walk compares it at every step.
    struct Dated {
        ICalTime time;
        DateTime key;
        std::optional<std::int64_t> length;  // its own, for an RDATE period

        static Dated Of(const ICalTime& t, std::optional<std::int64_t> length = std::nullopt) {
            return {t, t.Local(), length};
        }
        static std::optional<Dated> Of(const std::optional<ICalTime>& t) {
            if (!t) return std::nullopt;
            return Of(*t);
        }
    };

    // The earliest date still to come from DTSTART, the rules and the RDATEs.
    std::optional<Dated> TakeEarliest() {
        std::optional<DateTime> best;
        int which = -2;
        if (!candidates_.empty()) {
            best = candidates_.front().key;
            which = -1;
        }
        for (std::size_t i = 0; i < heads_.size(); ++i)
            if (heads_[i] && (!best || heads_[i]->key < *best)) {
                best = heads_[i]->key;
                which = static_cast<int>(i);
            }
        if (rdateAt_ < rdates_.size() && (!best || rdates_[rdateAt_].key < *best)) return rdates_[rdateAt_++];
        if (which == -1) {
            Dated v = candidates_.front();
            candidates_.clear();
            return v;
        }
        if (which >= 0) {
            Dated v = *heads_[which];
            heads_[which] = Dated::Of(rules_[which]->Next());
            return v;
        }
        return std::nullopt;
    }

    bool ExcludedByRule(const DateTime& key) {
        bool excluded = false;
        for (std::size_t i = 0; i < exheads_.size(); ++i) {
            while (exheads_[i] && exheads_[i]->key < key) exheads_[i] = Dated::Of(exrules_[i]->Next());
            if (exheads_[i] && exheads_[i]->key == key) excluded = true;
        }
        return excluded;
    }

    void Advance() {
        next_.reset();
        while (auto dated = TakeEarliest()) {
            const ICalTime* date = &dated->time;
            const DateTime key = dated->key;
            if (last_ && key == *last_) continue;  // a date given by DTSTART, a rule and an RDATE alike
            last_ = key;
            if (from_ && key < *from_) {
                // A COUNT rule is walked from its first date; a huge count far back is bounded too.
                if (++passed_ > 100000) throw InvalidDataException("Trop d’occurrences.");
                continue;
            }
            if (exdates_.Has(*date) || overridden_.Has(*date) || ExcludedByRule(key)) continue;
            next_ = Occurrence{*date, EndOf(*date, dated->length ? dated->length : length_), master_, key};
            return;
        }
    }

    ICalEvent master_;
    ICalTime start_;
    std::optional<std::int64_t> length_;
    InstanceSet overridden_;
    InstanceSet exdates_;
    std::optional<DateTime> from_;
    std::vector<Dated> candidates_;
    std::vector<std::unique_ptr<RuleDates>> rules_;
    std::vector<std::optional<Dated>> heads_;
    std::vector<std::unique_ptr<RuleDates>> exrules_;
    std::vector<std::optional<Dated>> exheads_;
    std::vector<Dated> rdates_;
    std::size_t rdateAt_ = 0;
    std::optional<DateTime> last_;
    long passed_ = 0;
    std::optional<Occurrence> next_;
};

}  // namespace

bool SameOccurrence(const ICalTime& series, const ICalTime& value, DateTime local) {
    if (!series.hasTime) return value.wall.DayNumber() == local.DayNumber();
    return value.On(series).Local() == local.WithKind(DateKind::Unspecified);
}

OccurrenceWalk::OccurrenceWalk(std::shared_ptr<const ICalendar> calendar, std::optional<DateTime> from)
    : calendar_(std::move(calendar)) {
    if (from) from = from->WithKind(DateKind::Unspecified);
    const auto& events = calendar_->Events();
    std::map<std::string, std::vector<ICalTime>> overrides;
    for (const ICalEvent& e : events)
        if (auto rid = e.RecurrenceId()) overrides[e.Uid()].push_back(*rid);
    for (const ICalEvent& e : events) {
        if (e.RecurrenceId()) {
            sources_.push_back(std::make_unique<Single>(e, from));
            continue;
        }
        auto start = e.Start();
        if (!start) continue;
        // Overrides are matched on the series' own terms, whatever value type their RECURRENCE-ID has.
        InstanceSet overridden(*start);
        if (auto it = overrides.find(e.Uid()); it != overrides.end())
            for (const ICalTime& rid : it->second) overridden.Add(rid);
        const bool repeats = icalcomponent_get_first_property(e.Component(), ICAL_RRULE_PROPERTY) ||
                             icalcomponent_get_first_property(e.Component(), ICAL_RDATE_PROPERTY);
        if (!repeats) {
            // A single event with an override of its only occurrence shows the override alone.
            if (overridden.Has(*start)) continue;
            sources_.push_back(std::make_unique<Single>(e, from));
            continue;
        }
        sources_.push_back(std::make_unique<Series>(e, *start, overridden, from));
    }
}

OccurrenceWalk::~OccurrenceWalk() = default;

std::optional<Occurrence> OccurrenceWalk::Next() {
    Source* best = nullptr;
    for (auto& source : sources_) {
        const auto& head = source->Peek();
        if (head && (!best || head->key < best->Peek()->key)) best = source.get();
    }
    if (!best) return std::nullopt;
    Occurrence o = *best->Peek();
    best->Pop();
    return o;
}

}  // namespace tarnwick
