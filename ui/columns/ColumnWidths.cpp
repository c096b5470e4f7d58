#include "columns/ColumnWidths.h"

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>

namespace tarnwick {
namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// An integer with an optional leading sign and nothing else.
bool ParseWhole(std::string_view s, long long& value) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return false;
    if (negative) value = -value;
    return true;
}

}  // namespace

double ColumnWidths::SizeOf(int index, double fallback, double minimum, double maximum) const {
    const double stored = Stored(index);
    const double width = stored > 0 ? stored : fallback;
    return std::clamp(width, minimum, std::max(minimum, maximum));
}

double ColumnWidths::SideWidth(const ColumnLayoutState& s) const {
    if (!s.FixedSidebar) return 0;
    const double fallback = std::clamp(s.Width * 0.168, 210.0, 238.0);
    const bool mailPage = s.Page == 11 || s.Page == 12;
    const double maximum =
        std::min(s.Width - (s.SeparateReader ? 540 : 660) - (s.UpcomingShown && mailPage ? 200 : 0), 440.0);
    return SizeOf(kSidebar, fallback, 204, maximum);
}

double ColumnWidths::AgendaWidth(const ColumnLayoutState& s) const {
    const double fallback = std::clamp(s.Width * 0.18, 208.0, 310.0);
    const double maximum = std::min(s.Width - SideWidth(s) - (s.SeparateReader ? 540 : 660), 540.0);
    return SizeOf(kAgenda, fallback, 200, maximum);
}

double ColumnWidths::MailListWidth(const ColumnLayoutState& s) const {
    const double view = s.AgendaVisible ? s.Width - AgendaWidth(s) : s.Width;
    const double fallback = std::clamp(view * 0.29, 320.0, 398.0);
    const double minimum = s.Page == 17 ? 340 : 290;
    return SizeOf(kMailList, fallback, minimum, view - SideWidth(s) - 350);
}

double ColumnWidths::Effective(int index, const ColumnLayoutState& s) const {
    switch (index) {
        case kSidebar: return SideWidth(s);
        case kMailList: return MailListWidth(s);
        default: return AgendaWidth(s);
    }
}

std::string ColumnWidths::Text() const {
    std::string text;
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);  // halves to even
    for (std::size_t i = 0; i < stored_.size(); ++i) {
        if (i) text += '\n';
        text += std::to_string(static_cast<long long>(std::nearbyint(stored_[i])));
    }
    std::fesetround(mode);
    return text;
}

ColumnWidths ColumnWidths::FromText(std::string_view text) {
    ColumnWidths widths;
    std::size_t start = 0;
    for (int index = 0; index < 3 && start <= text.size(); ++index) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        long long value = 0;
        if (ParseWhole(text.substr(start, end - start), value) && value >= 1 && value <= 9999)
            widths.stored_[static_cast<std::size_t>(index)] = static_cast<double>(value);
        start = end + 1;
    }
    return widths;
}

}  // namespace tarnwick
