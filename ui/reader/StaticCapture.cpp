#include "reader/StaticCapture.h"

#include <QTimer>
#include <atomic>

#include <QWebEngineView>

#include "reader/ReaderFrame.h"

namespace tarnwick {

QString StaticCapture::FrameScript() {
    // The limits keep the capture and the native view cheap; a page beyond them stays in the web view.
    return QStringLiteral(R"JS((function(){
'use strict';
if (window.top === window) {
  window.addEventListener('message', function (e) {
    var f = document.querySelector('iframe');
    if (!f || e.source !== f.contentWindow || !e.data || e.data.twk !== 'layout') return;
    if (e.data.ask !== window.twkAsk || typeof e.data.layout !== 'string') return;
    window.twkLayout = e.data.layout;
  });
  return;
}
if (window.parent !== window.top) return;
var GIF = 'data:image/gif;base64,R0lGODlhAQABAAD/ACwAAAAAAQABAAACADs=';
var TAGS = {};
('html body div span p section main article header footer h1 h2 h3 h4 h5 h6 br hr a b strong em i u font ' +
 'center small big table tr th td thead tbody tfoot col colgroup img').split(' ').forEach(function (t) { TAGS[t] = 1; });
function Fail() { throw new Error('static'); }
function Hex(n) { var h = (+n).toString(16); return h.length < 2 ? '0' + h : h; }
function Colour(c) {
  var m = /^rgb\((\d+), (\d+), (\d+)\)$/.exec(c);
  if (m) return '#' + Hex(m[1]) + Hex(m[2]) + Hex(m[3]);
  if (c === 'rgba(0, 0, 0, 0)') return null;
  Fail();
}
function Measure() {
  var d = document, b = d.body, root = d.documentElement;
  if (!b || d.readyState !== 'complete') return null;
  var sel = window.getSelection();
  if (sel && !sel.isCollapsed) return null;
  if (window.scrollX !== 0 || window.scrollY !== 0) return null;
  if (d.getAnimations && d.getAnimations().length) return null;
  if (d.getElementsByTagName('*').length > 400) return null;
  var W = window.innerWidth, H = root.scrollHeight;
  if (H > 12000 || root.scrollWidth > W + 1) return null;
  var rs = getComputedStyle(root);
  if (rs.backgroundImage !== 'none' || rs.backgroundColor !== 'rgb(255, 255, 255)' || rs.transform !== 'none' ||
      rs.opacity !== '1' || rs.filter !== 'none') return null;
  var items = [], text = 0, all = 0, words = 0, pixels = 0, texts = 0;
  var scale = Math.min(2, window.devicePixelRatio || 1);
  function Add(item) {
    if (item.x < -1 || item.y < -1 || item.x + item.w > W + 1) Fail();
    if (items.length >= 320) Fail();
    items.push(item);
  }
  function Underlined(e) {
    for (var a = e; a && a.nodeType === 1; a = a.parentElement) {
      var line = getComputedStyle(a).textDecorationLine;
      if (line === 'underline') return true;
      if (line !== 'none') Fail();
    }
    return false;
  }
  function Text(n) {
    var data = n.data;
    if (data.length > 8192) Fail();
    var t = data.replace(/[\t\n\f\r ]+/g, ' ');
    if (t.charAt(0) === ' ') t = t.slice(1);
    if (t.charAt(t.length - 1) === ' ') t = t.slice(0, -1);
    if (!t) return;
    var first = data.search(/[^\t\n\f\r ]/), last = data.length - 1;
    while (/[\t\n\f\r ]/.test(data.charAt(last))) last--;
    var range = d.createRange();
    range.setStart(n, first);
    range.setEnd(n, last + 1);
    var rects = [].filter.call(range.getClientRects(), function (r) { return r.width > 0; });
    if (!rects.length || t.length > 4096) Fail();
    text += t.length; all += t.length;
    if (text > 24000) Fail();
    var p = n.parentElement, s = getComputedStyle(p);
    var family = s.fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '').toLowerCase();
    if (s.whiteSpace !== 'normal' || s.textTransform !== 'none' || s.textShadow !== 'none' ||
        s.letterSpacing !== 'normal' || (s.wordSpacing !== '0px' && s.wordSpacing !== 'normal') ||
        (family !== 'arial' && family !== 'sans-serif') || (s.fontWeight !== '400' && s.fontWeight !== '700')) Fail();
    var ink = Colour(s.color);
    if (ink === null) Fail();
    var font = { size: parseFloat(s.fontSize), bold: s.fontWeight === '700', italic: s.fontStyle === 'italic',
                 line: Underlined(p), ink: ink };
    var r0 = rects[0];
    var item = { x: r0.left, y: r0.top, w: r0.width, h: r0.height };
    if (rects.length === 1) {
      item.text = t;
    } else {
      var dy = rects[1].top - r0.top;
      if (dy < r0.height - 1 || dy > 128) Fail();
      var lines = [], re = /[^\t\n\f\r ]+/g, m;
      while ((m = re.exec(data))) {
        if (++words > 1500) Fail();
        var wr = d.createRange();
        wr.setStart(n, m.index);
        wr.setEnd(n, m.index + m[0].length);
        var wrs = [].filter.call(wr.getClientRects(), function (r) { return r.width > 0; });
        if (wrs.length !== 1) Fail();
        var i = Math.round((wrs[0].top - r0.top) / dy);
        if (i < 0 || i >= rects.length || i > lines.length) Fail();
        if (Math.abs(wrs[0].top - (r0.top + i * dy)) > 0.5 || Math.abs(rects[i].left - r0.left) > 0.5) Fail();
        lines[i] = lines[i] === undefined ? m[0] : lines[i] + ' ' + m[0];
      }
      if (lines.length !== rects.length || lines.join(' ') !== t) Fail();
      item.text = lines.join('\n');
      item.dy = dy;
    }
    for (var k in font) item[k] = font[k];
    texts++;
    Add(item);
  }
  function Picture(e, s, box) {
    var src = e.getAttribute('src') || '';
    if (src === GIF) return;
    if (!e.complete || !e.naturalWidth || !e.naturalHeight) Fail();
    if (!/^data:image\/(png|jpeg|svg\+xml);base64,/i.test(src)) Fail();
    if (s.paddingTop !== '0px' || s.paddingRight !== '0px' || s.paddingBottom !== '0px' || s.paddingLeft !== '0px') Fail();
    if (Math.abs(box.height - box.width * e.naturalHeight / e.naturalWidth) > 1) Fail();
    var w = Math.ceil(box.width * scale), h = Math.ceil(box.height * scale);
    if (w > 2048 || h > 2048) Fail();
    pixels += w * h;
    if (pixels > 1000000) Fail();
    var c = d.createElement('canvas');
    c.width = w; c.height = h;
    c.getContext('2d').drawImage(e, 0, 0, w, h);
    var png = c.toDataURL('image/png');
    all += png.length;
    if (all > 1200000) Fail();
    var alt = e.getAttribute('alt');
    Add({ x: box.left, y: box.top, w: box.width, h: box.height, png: png, alt: alt === null ? null : alt.slice(0, 256) });
  }
  function Element(e) {
    var tag = e.localName, s = getComputedStyle(e);
    if (s.display === 'none') return;
    if (!TAGS[tag] || e.namespaceURI !== 'http://www.w3.org/1999/xhtml') Fail();
    if (s.visibility !== 'visible' || s.opacity !== '1' || s.transform !== 'none' || s.position !== 'static' ||
        s.filter !== 'none' || s.boxShadow !== 'none' || s.backgroundImage !== 'none' || s.direction !== 'ltr' ||
        s.writingMode !== 'horizontal-tb' || s.clipPath !== 'none' || s.borderRadius !== '0px' ||
        s.mixBlendMode !== 'normal') Fail();
    var before = getComputedStyle(e, '::before').content, after = getComputedStyle(e, '::after').content;
    if ((before !== 'none' && before !== 'normal') || (after !== 'none' && after !== 'normal')) Fail();
    if (tag !== 'img' && (s.overflowX !== 'visible' || s.overflowY !== 'visible')) Fail();
    var box = e.getBoundingClientRect(), fill = Colour(s.backgroundColor);
    var bw = s.borderWidth, bordered = (bw !== '0px' && bw !== '') || (bw === '' && s.borderStyle !== 'none');
    if (e.getClientRects().length > 1 && (fill || bordered)) Fail();
    var sized = box.width > 0 && box.height > 0;
    if (bordered) {
      var px = /^(\d+)px$/.exec(bw);
      if (s.borderStyle !== 'solid' || !px) Fail();
      var stroke = Colour(s.borderColor);
      if (sized) Add({ x: box.left, y: box.top, w: box.width, h: box.height, fill: fill, border: +px[1], stroke: stroke });
    } else if (fill && e !== root && sized) {
      Add({ x: box.left, y: box.top, w: box.width, h: box.height, fill: fill });
    }
    if (tag === 'img') {
      if (sized) Picture(e, s, box);
      return;
    }
    for (var n = e.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 8) continue;
      if (n.nodeType === 3) Text(n);
      else if (n.nodeType === 1) Element(n);
      else Fail();
    }
  }
  try {
    Element(b);
  } catch (x) {
    return null;
  }
  if (!texts) return null;
  return { width: W, height: H, items: items };
}
window.addEventListener('message', function (e) {
  if (e.source !== window.parent || !e.data || e.data.twk !== 'measure') return;
  var out;
  try { out = JSON.stringify(Measure()); } catch (x) { out = 'null'; }
  window.parent.postMessage({ twk: 'layout', ask: e.data.ask, layout: out }, '*');
});
})();)JS");
}

void StaticCapture::Run(ReaderFrame* frame, std::function<void(const QString& layout)> done) {
    static std::atomic<int> asks{0};
    const int ask = ++asks;
    const QString request = QStringLiteral(
                                "(function(){window.twkLayout=undefined;window.twkAsk=%1;"
                                "var f=document.querySelector('iframe');"
                                "if(!f||!f.contentWindow)return 0;"
                                "f.contentWindow.postMessage({twk:'measure',ask:%1},'*');return 1;})()")
                                .arg(ask);
    QPointer<ReaderFrame> kept(frame);
    frame->Run(request, [kept, ask, done = std::move(done)](const QString& sent) {
        if (!kept) return;
        if (sent != QLatin1String("1")) return done(QString());
        Poll(kept, ask, kPolls, done);
    });
}

void StaticCapture::Poll(QPointer<ReaderFrame> frame, int ask, int left, std::function<void(const QString&)> done) {
    if (!frame) return;
    frame->Run(QStringLiteral("window.twkAsk===%1&&typeof window.twkLayout==='string'?'!'+window.twkLayout:''").arg(ask),
               [frame, ask, left, done](const QString& answer) {
                   if (!frame) return;
                   if (answer.startsWith(QLatin1Char('!'))) return done(answer.mid(1));
                   if (left <= 1) return done(QString());
                   QTimer::singleShot(kPollMs, frame, [frame, ask, left, done] { Poll(frame, ask, left - 1, done); });
               });
}

}  // namespace tarnwick
