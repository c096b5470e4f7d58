#include "reader/InboxFind.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "diagnostics/DiagnosticLog.h"
#include "layout/HighlightRuns.h"
#include "layout/MailMatchText.h"
#include "layout/Skeleton.h"
#include <QWebEngineView>

#include "reader/FlowView.h"
#include "reader/ReaderFrame.h"
#include "reader/InboxReader.h"
#include "list/InboxList.h"
#include "shell/WindowServices.h"

namespace tarnwick {

namespace {

// A piece of a block's text as markup: escaped, its line breaks (CR LF, CR or LF) one <br> each.
QString Markup(const QString& piece) {
    return piece.toHtmlEscaped()
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

constexpr const char* kPlainProperty = "twkFindPlain";
constexpr const char* kDrawnProperty = "twkFindDrawn";

// What a block shows as plain text: the text last drawn here, else what it holds (rich text read back,
// its line breaks as they were).
QString PlainOf(QLabel* block) {
    if (block->property(kDrawnProperty).toString() == block->text() && block->property(kPlainProperty).isValid())
        return block->property(kPlainProperty).toString();
    if (block->textFormat() != Qt::RichText) return block->text();
    QTextDocument document;
    document.setHtml(block->text());
    return document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

bool Shown(const QWidget* widget) { return widget && !widget->isHidden(); }

}  // namespace

bool InboxFind::Draws(const QLabel* block, const QString& plain) {
    return block->property(kDrawnProperty).toString() == block->text() && block->property(kPlainProperty).isValid() &&
           block->property(kPlainProperty).toString() == plain;
}

InboxFind::InboxFind(WindowServices& window, FindFeatures features)
    : window_(window), features_(std::move(features)) {
    Skeleton& ui = window_.Layout();
    if (auto* previous = ui.Part<QAbstractButton>("PreviousMatch"))
        QObject::connect(previous, &QAbstractButton::clicked, &window_.Surface(), [this] { StepMatch(-1); });
    if (auto* next = ui.Part<QAbstractButton>("NextMatch"))
        QObject::connect(next, &QAbstractButton::clicked, &window_.Surface(), [this] { StepMatch(+1); });
}

QString InboxFind::Term() const {
    return window_.Surface().window()->property("SearchHighlight").toString();
}

void InboxFind::ResetMatches(int frameCount) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    // The blocks of the last collection that hold no occurrence now go back to their plain look once
    // the new collection is known; the others are drawn again (a drawn block reads back its plain
    // text), unchanged when nothing moved, so the same page does not lay the body out anew. Their
    // geometry is asked again all the same: a block drawn while the reader was hidden keeps the letter
    // at its old height otherwise.
    std::vector<QPointer<QLabel>> old;
    for (const auto& [block, text] : texts_) old.push_back(block);
    // The body's text, occurrences and width: while they stay the same its badges stand where they are.
    QLabel* const bodyBlock = ui.Part<QLabel>("Body");
    const auto bodyMatches = [&] {
        std::vector<std::pair<int, int>> places;
        for (const Hit& hit : hits_)
            if (hit.Body) places.emplace_back(hit.Start, hit.Length);
        QString text;
        for (const auto& [block, plain] : texts_)
            if (block == bodyBlock) text = plain;
        return std::tuple{text, places, bodyBlock ? bodyBlock->width() : 0};
    };
    const auto bodyBefore = bodyMatches();
    hits_.clear();
    texts_.clear();
    // The badges are used again: a new label with its own style sheet costs more than its new number.
    std::vector<QPointer<QLabel>> spare = std::exchange(bodyBadges_, {});
    std::erase_if(spare, [](const QPointer<QLabel>& badge) { return !badge; });
    const QString term = Term();
    const bool open = features_.list.ReaderMessage().has_value();
    if (open && !term.isEmpty()) {
        std::vector<QLabel*> blocks{ui.Part<QLabel>("Subject"), ui.Part<QLabel>("ReaderSender")};
        if (Shown(ui.Part("SenderAddressLink"))) blocks.push_back(ui.Part<QLabel>("ReaderAddress"));
        blocks.push_back(ui.Part<QLabel>("Audience"));
        if (!Shown(ui.Part("Web"))) blocks.push_back(ui.Part<QLabel>("Body"));
        for (QLabel* block : blocks) {
            if (!block) continue;
            const QString text = PlainOf(block);
            bool any = false;
            for (const HighlightRun& run : HighlightRuns(text, term)) {
                if (!run.match) continue;
                hits_.push_back(Hit{block, run.start, run.length, block == ui.Part<QLabel>("Body")});
                any = true;
            }
            if (any) texts_.emplace_back(block, text);
        }
    }
    for (const QPointer<QLabel>& block : old)
        if (block && std::none_of(texts_.begin(), texts_.end(), [&](const auto& kept) { return kept.first == block; }))
            DrawMatches(block);  // out of the collection: plain again
    matchIndex_ = 0;
    // A native view's occurrences are numbered after the head's; a web frame counts its own.
    NativeMatches* native = features_.reader().ReaderMatches();
    if (native) native->Number(static_cast<int>(hits_.size()));
    matchTotal_ = static_cast<int>(hits_.size()) +
                  (native ? static_cast<int>(native->Hits().size()) : std::max(0, frameCount));
    const bool bodyKept = !std::get<1>(bodyBefore).empty() && bodyMatches() == bodyBefore;
    if (QWidget* numbers = ui.Part("BodyNumbers"))
        for (std::size_t i = 0; i < hits_.size(); ++i) {
            if (!hits_[i].Body) continue;
            QLabel* badge = nullptr;
            if (!spare.empty() && spare.front()->parentWidget() == numbers) {
                badge = spare.front();
                spare.erase(spare.begin());
                // Shown again once it stands above its occurrence, as a new one is; over the same
                // occurrence it stays (hidden and shown again, it has the body under it drawn twice).
                if (!bodyKept) badge->hide();
                badge->setText(QString::number(i + 1));
            } else {
                badge = new QLabel(QString::number(i + 1), numbers);
                badge->setProperty("twkOwnLook", true);
                badge->setAttribute(Qt::WA_TransparentForMouseEvents);
                badge->setAlignment(Qt::AlignCenter);
                badge->setMinimumWidth(10);
            }
            bodyBadges_.emplace_back(badge);
        }
    for (const QPointer<QLabel>& badge : spare) delete badge.data();
    for (const auto& [block, text] : texts_) {
        DrawMatches(block);
        block->updateGeometry();
    }
    UpdateMatchTools();
    if (matchTotal_ > 0) RevealMatch();
}

void InboxFind::DrawMatches(QLabel* block) {
    QString text;
    bool collected = false;
    for (const auto& [known, plain] : texts_)
        if (known == block) {
            text = plain;
            collected = true;
        }
    if (!collected) {
        // Out of the collection: the plain text again, with the list's gold as MailMatchText draws it.
        if (block->property(kDrawnProperty).toString() != block->text()) return;
        text = block->property(kPlainProperty).toString();
        block->setProperty(kDrawnProperty, QVariant());
        MailMatchText::Highlight(block, text, Term());
        return;
    }
    QString html;
    int at = 0;
    for (std::size_t i = 0; i < hits_.size(); ++i) {
        const Hit& hit = hits_[i];
        if (hit.Block != block) continue;
        const bool active = static_cast<int>(i) == matchIndex_;
        html += Markup(text.mid(at, hit.Start - at));
        html += QStringLiteral("<a name=\"twk%1\"><span style=\"background-color:%2;color:#000000\">%3</span></a>")
                    .arg(i)
                    .arg(QLatin1String(active ? kActiveMatch : kMatch))
                    .arg(Markup(text.mid(hit.Start, hit.Length)));
        // The badge: its number in small bold type on the badge colour; the body's stand over it.
        if (hit.Body) {
            at = hit.Start + hit.Length;
            continue;
        }
        html += QStringLiteral("<span style=\"background-color:%1;color:%2;font-size:10px;font-weight:600\">&#160;%3&#160;</span>")
                    .arg(QLatin1String(active ? kActiveBadge : kMatch), QLatin1String(active ? "#FFFFFF" : "#000000"))
                    .arg(i + 1);
        at = hit.Start + hit.Length;
    }
    html += Markup(text.mid(at));
    QString drawn = QStringLiteral("<span style=\"white-space:pre-wrap\">") + html + QStringLiteral("</span>");
    const bool body = block == window_.Layout().Part<QLabel>("Body");
    if (body && !bodyBadges_.empty())
        drawn = QStringLiteral("<div style=\"line-height:%1px\">").arg(BadgedLineHeight()) + drawn + QStringLiteral("</div>");
    block->setTextFormat(Qt::RichText);
    block->setText(drawn);
    block->setProperty(kPlainProperty, text);
    block->setProperty(kDrawnProperty, drawn);
    if (body) {
        StyleBodyBadges();
        // Once the label has laid out its new text.
        QTimer::singleShot(0, &window_.Surface(), [this] { PositionBodyNumbers(); });
    }
}

int InboxFind::BadgedLineHeight() const {
    Skeleton& ui = window_.Layout();
    const QWidget* after = ui.Part("After");
    double line = after ? after->property("lineHeight").toDouble() : 0;
    if (line <= 0) line = QFontMetricsF(ui.Part("Body") ? ui.Part("Body")->font() : QFont()).lineSpacing();
    return static_cast<int>(std::ceil(line)) + 12;
}

void InboxFind::StyleBodyBadges() {
    std::size_t badge = 0;
    for (std::size_t i = 0; i < hits_.size() && badge < bodyBadges_.size(); ++i) {
        if (!hits_[i].Body) continue;
        QLabel* label = bodyBadges_[badge++];
        if (!label) continue;
        const bool active = static_cast<int>(i) == matchIndex_;
        const QString sheet = QStringLiteral("QLabel{background-color:%1;color:%2;border-radius:8px;padding:0 2px;"
                                             "font-size:10px;font-weight:600;}")
                                  .arg(QLatin1String(active ? kActiveBadge : kMatch), QLatin1String(active ? "#FFFFFF" : "#000000"));
        // Setting a sheet polishes the label again, even the same one.
        if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
        label->adjustSize();
    }
}

void InboxFind::UpdateBodySpacing() {
    Skeleton& ui = window_.Layout();
    if (QLabel* body = ui.Part<QLabel>("Body"))
        for (const auto& [block, text] : texts_)
            if (block == body) DrawMatches(body);
}

void InboxFind::PositionBodyNumbers() {
    Skeleton& ui = window_.Layout();
    QLabel* body = ui.Part<QLabel>("Body");
    QWidget* numbers = ui.Part("BodyNumbers");
    if (bodyBadges_.empty() || !body || !numbers || body->width() <= 0) return;
    std::optional<QPoint> previous;
    int previousRight = 0;
    std::size_t badge = 0;
    std::vector<QLabel*> placed;
    for (std::size_t i = 0; i < hits_.size() && badge < bodyBadges_.size(); ++i) {
        if (!hits_[i].Body) continue;
        QLabel* label = bodyBadges_[badge++];
        const std::optional<QPoint> place = MatchPlace(static_cast<int>(i));
        if (!label || !place) continue;
        const QPoint at = numbers->mapFromGlobal(body->mapToGlobal(*place));
        int left = at.x();
        // Occurrences close together on one line: the badges stand side by side.
        if (previous && previous->y() == place->y()) left = std::max(left, previousRight + 1);
        // Qt sets a line's text at the top of its box: the room the taller lines make lies above the
        // next line's text, and the badge stands in it, its foot 4 px into its occurrence's line.
        label->move(left, at.y() - label->height() + 4);
        label->show();
        placed.push_back(label);
        previous = place;
        previousRight = left + label->width();
    }
    // Each badge over the ones before it. A raise repaints the badge and the body under it even when
    // the order stays as it was, so badges already in that order at the top are left alone.
    std::vector<QObject*> top;
    for (QObject* child : numbers->children())
        if (child->isWidgetType()) top.push_back(child);
    const bool stacked = top.size() >= placed.size() &&
                         std::equal(placed.begin(), placed.end(), top.end() - static_cast<std::ptrdiff_t>(placed.size()));
    if (!stacked)
        for (QLabel* label : placed) label->raise();
}

void InboxFind::UpdateMatchTools() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const bool tools = Shown(ui.Part("Reader")) && ui.Part("Reader")->isVisible() &&
                       features_.list.ReaderMessage().has_value() && !Term().isEmpty();
    if (QWidget* panel = ui.Part("MatchTools")) panel->setVisible(tools);
    features_.fitShortcutHint();
    if (!tools) return;
    if (auto* count = ui.Part<QLabel>("MatchCount"))
        count->setText(matchTotal_ > 0 ? QStringLiteral("%1 / %2").arg(matchIndex_ + 1).arg(matchTotal_) : QStringLiteral("0 / 0"));
    for (const char* name : {"PreviousMatch", "NextMatch"})
        if (QWidget* button = ui.Part(name)) button->setEnabled(matchTotal_ > 1);
}

void InboxFind::StepMatch(int direction) {
    if (matchTotal_ <= 1) return;
    matchIndex_ = direction > 0 ? (matchIndex_ + 1) % matchTotal_ : (matchIndex_ - 1 + matchTotal_) % matchTotal_;
    UpdateMatchTools();
    RevealMatch();
}

int InboxFind::MatchTop(int index) const {
    const std::optional<QPoint> place = MatchPlace(index);
    return place ? place->y() : -1;
}

std::optional<QPoint> InboxFind::MatchPlace(int index) const {
    if (index < 0 || index >= static_cast<int>(hits_.size())) return std::nullopt;
    QLabel* block = hits_[static_cast<std::size_t>(index)].Block;
    if (!block || block->width() <= 0) return std::nullopt;
    const QRect area = block->contentsRect();
    const int width = area.width() - 2 * block->margin() - std::max(0, block->indent());
    // Each badge asks for its place: the block is laid out once for all of them.
    if (!placed_.document || placed_.html != block->text() || placed_.font != block->font() || placed_.width != width) {
        placed_.document = std::make_unique<QTextDocument>();
        placed_.document->setDefaultFont(block->font());
        placed_.document->setDocumentMargin(0);
        placed_.document->setHtml(block->text());
        placed_.document->setTextWidth(width);
        placed_.html = block->text();
        placed_.font = block->font();
        placed_.width = width;
    }
    QTextDocument& document = *placed_.document;
    const QString anchor = QStringLiteral("twk%1").arg(index);
    for (QTextBlock part = document.begin(); part.isValid(); part = part.next())
        for (auto it = part.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().anchorNames().contains(anchor)) continue;
            // The block's box first: it lays the document out, and with it the block's lines.
            const QRectF box = document.documentLayout()->blockBoundingRect(part);
            const int position = fragment.position() - part.position();
            const QTextLine line = part.layout()->lineForTextPosition(position);
            const double x = box.left() + (line.isValid() ? line.cursorToX(position) : 0);
            return QPoint(area.left() + block->margin() + std::max(0, block->indent()) + static_cast<int>(x),
                          area.top() + block->margin() + static_cast<int>(box.top() + (line.isValid() ? line.y() : 0)));
        }
    return std::nullopt;
}

void InboxFind::RevealMatch() {
    WindowServices& w = window_;
    InboxReader& reader = features_.reader();
    const std::uint64_t generation = reader.FrameGeneration();
    const int index = matchIndex_;
    for (const auto& [block, text] : texts_)
        if (block) DrawMatches(block);
    Skeleton& ui = w.Layout();
    RevealNative(generation, index);
    if (index < static_cast<int>(hits_.size())) {
        auto* plain = ui.Part<QScrollArea>("Plain");
        if (!hits_[static_cast<std::size_t>(index)].Body) {
            if (plain) {
                plain->verticalScrollBar()->setValue(0);
                plain->horizontalScrollBar()->setValue(0);
            }
        } else {
            // After the layout pass: the line of the occurrence at one third of the view. The letter's
            // own scroll to the top of a message being shown is left out, unless no place is found.
            const bool toTop = reader.TakeLetterScroll();
            QTimer::singleShot(0, &w.Surface(), [this, generation, index, toTop] {
                WindowServices& window = window_;
                Skeleton& parts = window.Layout();
                auto* scroller = parts.Part<QScrollArea>("Plain");
                const auto unplaced = [&] {
                    if (toTop && scroller) scroller->verticalScrollBar()->setValue(0);
                };
                if (features_.reader().FrameGeneration() != generation || matchIndex_ != index) return unplaced();
                QLabel* body = parts.Part<QLabel>("Body");
                if (!scroller || !body || !body->isVisible() || !scroller->widget()) return unplaced();
                const int y = MatchTop(index);
                if (y < 0) return unplaced();
                const int top = body->mapTo(scroller->widget(), QPoint(0, 0)).y();
                scroller->verticalScrollBar()->setValue(std::max(0, top + y - scroller->viewport()->height() / 3));
                scroller->horizontalScrollBar()->setValue(0);
            });
        }
        // No frame occurrence is active.
        if (reader.DocumentReady() && reader.Frame() && Shown(ui.Part("Web")))
            reader.Frame()->Run(MoveScript(-1), {});
        return;
    }
    if (reader.DocumentReady() && reader.Frame() && Shown(ui.Part("Web"))) {
        const int frameIndex = index - static_cast<int>(hits_.size());
        reader.Frame()->Run(MoveScript(frameIndex), [this, generation](const QString& result) {
            WindowServices& window = window_;
            if (features_.reader().FrameGeneration() == generation && result != QLatin1String("1"))
                window.Log().Diagnostic("reader.match", nullptr, "frame=NoOccurrence");
        });
    }
}

void InboxFind::RevealNative(std::uint64_t generation, int index) {
    WindowServices& w = window_;
    InboxReader& reader = features_.reader();
    NativeMatches* native = reader.ReaderMatches();
    if (!native || !reader.DocumentReady() || !qobject_cast<QScrollArea*>(reader.NativeView())) return;
    const int nativeIndex = index - static_cast<int>(hits_.size());
    native->Activate(nativeIndex);
    // After the layout pass: the occurrence at one third of the view, or the view at its top.
    QTimer::singleShot(0, &w.Surface(), [this, generation, index, nativeIndex] {
        if (features_.reader().FrameGeneration() != generation || matchIndex_ != index) return;
        auto* scroller = qobject_cast<QScrollArea*>(features_.reader().NativeView());
        if (NativeMatches* matches = features_.reader().ReaderMatches();
            matches && scroller && scroller->isVisible())
            matches->Reveal(nativeIndex, scroller);
    });
}

void InboxFind::CountFrameMatches(std::uint64_t generation, const QString& term, int attempts) {
    ReaderFrame* frame = features_.reader().Frame();
    if (!frame || features_.reader().FrameGeneration() != generation || term.isEmpty()) return;
    frame->Run(MarkScript(term, TextMatches()), [this, generation, term, attempts](const QString& result) {
        WindowServices& window = window_;
        if (features_.reader().FrameGeneration() != generation) return;
        bool ok = false;
        const int count = result.toInt(&ok);
        if (ok && count == -2 && attempts > 0) {
            QTimer::singleShot(50, &window.Surface(), [this, generation, term, attempts] {
                CountFrameMatches(generation, term, attempts - 1);
            });
            return;
        }
        if (ok && count > 0) ResetMatches(count);
    });
}

QString InboxFind::MoveScript(int index) {
    return QStringLiteral("(function(){return window.twkMove?(window.twkMove(%1),1):0;})()").arg(index);
}

QString InboxFind::MarkScript(const QString& term, int first) {
    // Runs in the host's world: the frame's document is reached through the shell (same origin only
    // while a term is searched). Everything of the message stays data: the term travels as Base64 and
    // becomes a pattern with its special characters escaped.
    return QStringLiteral(R"JS((function(){
var f=document.querySelector('iframe');if(!f)return -1;
var d=f.contentDocument;if(!d)return -1;
if(d.URL!=='about:srcdoc'||d.readyState!=='complete')return -2;
if(f.twkMarked!==undefined)return f.twkMarked;
f.twkMarked=-1;
if(!d.body)return -1;
var b=atob('%1');var u=new Uint8Array(b.length);for(var i=0;i<b.length;i++)u[i]=b.charCodeAt(i);
var term=new TextDecoder('utf-8').decode(u);if(!term)return -1;
var re=new RegExp(term.replace(/[.*+?^{}$()|[\]\\]/g,'\\$&'),'giu');
var w=d.defaultView;
function hidden(n){
  for(var e=n.parentElement;e;e=e.parentElement){
    var t=e.localName;
    if(t==='style'||t==='script'||t==='noscript'||t==='template'||e.hasAttribute('hidden'))return true;
    var s=w.getComputedStyle(e);if(s.opacity==='0')return true;
  }
  var p=n.parentElement;if(!p)return true;
  var cs=w.getComputedStyle(p);
  return cs.visibility==='hidden'||cs.visibility==='collapse'||p.getClientRects().length===0;
}
function blockOf(n){
  for(var e=n.parentElement;e&&e!==d.body;e=e.parentElement)if(w.getComputedStyle(e).display!=='inline')return e;
  return d.body;
}
var groups=[],cur=null,curBlock=null;
var walk=d.createTreeWalker(d.body,NodeFilter.SHOW_TEXT);
for(var n=walk.nextNode();n;n=walk.nextNode()){
  if(!n.data||hidden(n))continue;
  var bl=blockOf(n);var br=n.previousSibling&&n.previousSibling.nodeName==='BR';
  if(!cur||bl!==curBlock||br){cur={text:'',nodes:[]};groups.push(cur);curBlock=bl;}
  cur.nodes.push({node:n,start:cur.text.length});cur.text+=n.data;
}
function at(g,pos,end){
  for(var k=0;k<g.nodes.length;k++){var e=g.nodes[k],len=e.node.data.length;
    if(pos<e.start+len||(end&&pos===e.start+len))return {k:k,node:e.node,offset:pos-e.start};}
  return null;
}
var found=[];
for(var gi=0;gi<groups.length;gi++){
  var g=groups[gi];re.lastIndex=0;var m;
  while((m=re.exec(g.text))!==null){
    if(!m[0].length){re.lastIndex++;continue;}
    var s=at(g,m.index,false),e=at(g,m.index+m[0].length,true);if(!s||!e)continue;
    var r=d.createRange();r.setStart(s.node,s.offset);r.setEnd(e.node,e.offset);
    var box=r.getBoundingClientRect();if(!box.width||!box.height)continue;
    var pieces=[];
    for(var k=s.k;k<=e.k;k++){var nd=g.nodes[k].node;
      pieces.push({node:nd,from:k===s.k?s.offset:0,to:k===e.k?e.offset:nd.data.length});}
    found.push(pieces);
  }
}
var st=d.createElement('style');
st.textContent='twk-mark{background-color:#fff382!important;color:black!important}'+
 'twk-mark[active]{background-color:gold!important}'+
 'twk-hit{all:initial!important;display:inline!important;user-select:none!important;pointer-events:none!important}'+
 'twk-hit::after{content:attr(data-number);display:inline-block;vertical-align:super;font-weight:600;font-size:10px;'+
 'line-height:14px;font-family:"Segoe UI",sans-serif;min-width:14px;padding:0 2px;margin:0 2px;box-sizing:border-box;'+
 'border-radius:8px;text-align:center;background:#ffed9a;color:#493300}'+
 'twk-hit[active]::after{background:#253553;color:white}';
(d.head||d.documentElement).appendChild(st);
var marks=[],hits=[];
for(var i=found.length-1;i>=0;i--){
  var ps=found[i],made=[],last=null;
  for(var k=ps.length-1;k>=0;k--){var p=ps[k],node=p.node;
    if(p.to<node.data.length)node.splitText(p.to);
    var mid=p.from>0?node.splitText(p.from):node;
    var mk=d.createElement('twk-mark');mid.parentNode.insertBefore(mk,mid);mk.appendChild(mid);
    made.unshift(mk);if(!last)last=mk;}
  var h=d.createElement('twk-hit');h.setAttribute('data-number',String(%2+i+1));h.setAttribute('aria-hidden','true');
  last.parentNode.insertBefore(h,last.nextSibling);
  marks[i]=made;hits[i]=h;
}
var active=-1;
window.twkMove=function(x){
  if(active>=0){hits[active].removeAttribute('active');marks[active].forEach(function(m){m.removeAttribute('active');});}
  active=-1;
  if(x<0||x>=marks.length){f.contentWindow.scrollTo(0,0);return;}
  active=x;hits[x].setAttribute('active','');marks[x].forEach(function(m){m.setAttribute('active','');});
  var top=marks[x][0].getBoundingClientRect().top;
  f.contentWindow.scrollBy(0,top-f.contentWindow.innerHeight/3);
};
window.twkCount=found.length;f.twkMarked=found.length;
return found.length;})())JS")
        .arg(term)
        .arg(first);
}

}  // namespace tarnwick
