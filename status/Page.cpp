// The status page: one document, its style and script inside (line PCs are offline), no
// request to anywhere but this server. Texts reach the page only through textContent; the
// picture is the server's own SVG, whose only texts are escaped.
#include "status/Render.h"

namespace tc::status {

namespace {

constexpr const char* kHead = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>touchcal status</title>
<style>
body{font-family:"DejaVu Sans",sans-serif;margin:0;background:#f3f4f6;color:#111}
header{display:flex;align-items:center;gap:14px;padding:10px 18px;background:#1f2937;color:#fff}
header h1{font-size:20px;margin:0;font-weight:600}
#lamp{width:26px;height:26px;border-radius:50%;border:2px solid #fff;background:#888}
#lamp.red{background:#e11d1d}#lamp.green{background:#16a34a}#lamp.grey{background:#9ca3af}
#link{margin-left:auto;font-size:13px;color:#cbd5e1}
main{display:grid;grid-template-columns:minmax(300px,560px) 1fr;gap:14px;padding:14px}
section{background:#fff;border-radius:6px;padding:10px 14px;box-shadow:0 1px 2px #0002}
h2{font-size:15px;margin:0 0 8px 0;color:#374151}
dl{display:grid;grid-template-columns:max-content 1fr;gap:3px 12px;margin:0}
dt{color:#6b7280}dd{margin:0;font-weight:600;word-break:break-all}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{text-align:left;padding:3px 6px;border-bottom:1px solid #e5e7eb}
.PASS,.Passed{color:#15803d;font-weight:700}.FAIL,.Failed,.ERROR,.Error{color:#b91c1c;font-weight:700}
.ABORTED,.Aborted{color:#b45309;font-weight:700}
#picture svg{width:100%;height:auto;border:1px solid #d1d5db}
#yield{font-size:28px;font-weight:700}
</style></head><body>
<header><div id="lamp" class="grey" title="lamp"></div><h1>touchcal</h1>
<span id="lampword">grey</span><span id="link">connecting</span></header>
<main>
<div>
<section><h2>Controller and station</h2><dl>
<dt>controller</dt><dd id="plug"></dd><dt>EPROM</dt><dd id="eprom"></dd>
<dt>checksum</dt><dd id="checksum"></dd><dt>last command</dt><dd id="command"></dd>
<dt>reply</dt><dd id="reply"></dd></dl></section>
<section><h2>Day's yield</h2><div id="yield">–</div><div id="yieldcounts"></div></section>
<section><h2>Last unit</h2><dl>
<dt>serial</dt><dd id="serial"></dd><dt>customer</dt><dd id="customer"></dd>
<dt>model</dt><dd id="model"></dd><dt>outcome</dt><dd id="outcome"></dd>
<dt>failing step</dt><dd id="failing"></dd></dl>
<table><thead><tr><th>step</th><th>verdict</th></tr></thead><tbody id="steps"></tbody></table>
</section>
</div>
<div>
<section><h2>Line ranges of the last unit</h2><div id="picture"></div></section>
<section><h2>Last 20 units</h2><table><thead><tr><th>ended</th><th>serial</th><th>customer</th>
<th>model</th><th>outcome</th><th>failing step</th></tr></thead><tbody id="recent"></tbody></table>
</section>
</div>
</main>
<script type="application/json" id="state">)HTML";

constexpr const char* kTail = R"HTML(</script>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
function text(id, value) { $(id).textContent = value == null ? "" : String(value); }
function cell(row, value, cls) {
  const td = document.createElement("td");
  td.textContent = value == null ? "" : String(value);
  if (cls) td.className = cls;
  row.appendChild(td);
}
function time(ms) { return ms ? new Date(ms).toLocaleTimeString() : ""; }
function render(s) {
  const lamp = ["grey", "red", "green"].includes(s.lamp) ? s.lamp : "grey";
  $("lamp").className = lamp;
  text("lampword", lamp);
  text("plug", s.controller); text("eprom", s.eprom); text("checksum", s.checksum);
  text("command", s.lastCommand); text("reply", s.lastReply);
  const d = s.day || {};
  text("yield", d.yield == null ? "–" : (100 * d.yield).toFixed(1) + " %");
  text("yieldcounts", (d.passed || 0) + " passed of " + (d.judged || 0) +
       (d.aborted ? ", " + d.aborted + " aborted" : "") + " on " + (d.date || ""));
  const u = s.lastUnit;
  text("serial", u ? u.serial : ""); text("customer", u ? u.customer : "");
  text("model", u ? u.model : ""); text("outcome", u ? u.outcome : "");
  $("outcome").className = u ? u.outcome : "";
  text("failing", u ? u.failingStep : "");
  const steps = $("steps"); steps.replaceChildren();
  for (const st of (u ? u.steps : [])) {
    const tr = document.createElement("tr");
    cell(tr, st.name); cell(tr, st.result, st.result); steps.appendChild(tr);
  }
  $("picture").innerHTML = u ? u.picture : "";
  const recent = $("recent"); recent.replaceChildren();
  for (const r of (s.recent || [])) {
    const tr = document.createElement("tr");
    cell(tr, time(r.endUtcMs)); cell(tr, r.serial); cell(tr, r.customer); cell(tr, r.model);
    cell(tr, r.outcome, r.outcome); cell(tr, r.failingStep); recent.appendChild(tr);
  }
  document.body.dataset.sequence = s.sequence;
}
render(JSON.parse($("state").textContent));
const events = new EventSource("/events");
events.onopen = () => text("link", "live");
events.onerror = () => text("link", "reconnecting");
events.onmessage = (e) => render(JSON.parse(e.data));
</script></body></html>
)HTML";

}  // namespace

std::string renderPage(const std::string& statusJson) {
    std::string page(kHead);
    page += statusJson;  // already safe inside a script block
    page += kTail;
    return page;
}

}  // namespace tc::status
