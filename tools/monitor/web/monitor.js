// Polls /api/state twice a second, shows the health of the link and the cameras, the events and
// appends the new points to the charts. Cameras are numbered from 1, as the sender numbers them.
"use strict";

const POLL_MS = 500;
const SHOWN_POINTS = 600; // two minutes of 0.2 s log lines
const SHOWN_EVENTS = 200;
const LINE_S = 0.2; // the sender's log interval
const OUTAGE_GAP_S = 0.5; // more between two lines: some were lost

// Each chart: its labels and how one state point (and camera c) becomes a row.
const LINK_CHARTS = {
  "chart-window": {
    labels: ["t", "window (kB)", "in flight (kB)"],
    row: (p) => [p.x, p.cwnd / 1000, p.inflight / 1000],
  },
  "chart-link-delay": {
    labels: ["t", "queueing delay (ms)", "RTT (ms)"],
    row: (p) => [p.x, p.qdelay * 1000, p.srtt * 1000],
  },
};
const CAMERA_CHARTS = {
  rate: {
    title: "Bit rate (kbit/s)",
    labels: ["t", "commanded step", "target", "camera", "sent"],
    row: (p, c) => [p.x, c.step, c.target, c.camera_rate, c.sent],
  },
  delay: {
    title: "Delay (ms)",
    labels: ["t", "one-way (est.)", "queue wait", "link queueing"],
    row: (p, c) => [p.x, c.one_way * 1000, c.queue_wait * 1000, p.qdelay * 1000],
  },
  loss: {
    title: "Loss (kbit/s)",
    labels: ["t", "lost"],
    row: (p, c) => [p.x, c.lost],
  },
  drops: {
    title: "What the sender did not send (count so far)",
    labels: ["t", "frames dropped", "queue discards", "oversize packets"],
    row: (p, c) => [p.x, c.frames_dropped, c.queue_discards, c.packets_oversize],
    options: { stepPlot: true, axes: { y: { ticker: countTicks } } },
  },
};

const monitor = {
  charts: {}, // id -> { graph, data, row, points }
  seq: 0,
  polls: 0,
  cameras: 0,
  lastEvent: 0,
  events: [], // the newest last
  commandCount: 0,
  shownKinds: null, // kind -> shown; commands start folded into a count
  outages: [], // [start, end] in chart x, shaded on every chart
  window: null, // the one time range of every chart
};
window.brensoMonitor = monitor;

// Whole numbers only on a count axis: at most ten labels.
function countTicks(min, max) {
  const step = Math.max(1, Math.ceil((max - Math.max(0, min)) / 10));
  const ticks = [];
  for (let v = Math.max(0, Math.ceil(min)); v <= max; v += step) ticks.push({ v, label: String(v) });
  return ticks;
}

function shadeOutages(canvas, area, g) {
  canvas.fillStyle = "rgba(255, 80, 80, 0.18)";
  for (const [start, end] of monitor.outages) {
    const left = g.toDomXCoord(start);
    const right = g.toDomXCoord(end);
    canvas.fillRect(left, area.y, Math.max(2, right - left), area.h);
  }
}

function makeChart(id, def) {
  // The legend in its own box beside the chart, so that it never covers the lines.
  const options = Object.assign(
    { labels: def.labels, legend: "always", labelsSeparateLines: true,
      labelsDiv: document.getElementById(id + "-legend"), xlabel: "sender time (s)",
      drawPoints: false, connectSeparatedPoints: false, animatedZooms: false,
      underlayCallback: shadeOutages },
    def.options || {});
  // A chart needs one row before it can draw; the first real row replaces it.
  const graph = new Dygraph(document.getElementById(id), [def.labels.map(() => 0)], options);
  monitor.charts[id] = { graph, data: [], row: def.row, points: 0 };
}

function chartBox(id, title) {
  const div = document.createElement("div");
  div.className = "chart-box";
  div.innerHTML = `<h3>${title}</h3><div class="plot"><div id="${id}" class="chart"></div>` +
    `<div id="${id}-legend" class="legend"></div></div>`;
  return div;
}

function addCameraCharts(n) {
  const box = document.getElementById("cameras");
  for (let k = monitor.cameras; k < n; k++) {
    const number = k + 1;
    const section = document.createElement("section");
    section.className = "camera";
    section.innerHTML =
      `<h2><span id="cam${number}-name">Camera ${number}</span> ` +
      `<span id="cam${number}-command" class="command"></span></h2><div class="row"></div>`;
    const row = section.querySelector(".row");
    for (const [name, def] of Object.entries(CAMERA_CHARTS)) {
      row.appendChild(chartBox(`chart-cam${number}-${name}`, def.title));
    }
    box.appendChild(section);
    for (const [name, def] of Object.entries(CAMERA_CHARTS)) {
      makeChart(`chart-cam${number}-${name}`, {
        labels: def.labels, options: def.options,
        row: (p) => (k < p.cameras.length ? def.row(p, p.cameras[k]) : null),
      });
    }
  }
  monitor.cameras = Math.max(monitor.cameras, n);
}

function makeFilter(kinds) {
  monitor.shownKinds = {};
  const box = document.getElementById("event-filter");
  for (const kind of kinds) {
    monitor.shownKinds[kind] = kind !== "command";
    const label = document.createElement("label");
    label.innerHTML = `<input type="checkbox" data-kind="${kind}"> ${kind} <span></span>`;
    const input = label.querySelector("input");
    input.checked = monitor.shownKinds[kind];
    input.addEventListener("change", () => {
      monitor.shownKinds[kind] = input.checked;
      drawEvents();
    });
    box.appendChild(label);
  }
}

function showKind(kind, shown) {
  monitor.shownKinds[kind] = shown;
  const input = document.querySelector(`#event-filter input[data-kind="${kind}"]`);
  if (input) input.checked = shown;
  drawEvents();
}

function chip(className, text) {
  const span = document.createElement("span");
  span.className = "event " + className;
  span.textContent = text;
  return span;
}

// The events of the kinds shown, newest first; hidden commands folded into one count.
function drawEvents() {
  const strip = document.getElementById("events");
  strip.replaceChildren();
  if (!monitor.shownKinds.command && monitor.commandCount > 0) {
    const folded = chip("folded", `${monitor.commandCount} commands`);
    folded.title = "show the commands";
    folded.addEventListener("click", () => showKind("command", true));
    strip.appendChild(folded);
  }
  for (let i = monitor.events.length - 1; i >= 0; i--) {
    const e = monitor.events[i];
    if (monitor.shownKinds[e.kind] === false) continue;
    strip.appendChild(chip(e.kind, `${e.x.toFixed(1)} s ${e.kind}: ${e.text}`));
  }
}

function showEvents(state) {
  if (monitor.shownKinds === null) makeFilter(state.event_kinds);
  let added = false;
  for (const e of state.events) {
    if (e.seq <= monitor.lastEvent) continue;
    monitor.lastEvent = e.seq;
    if (e.kind === "outage") monitor.outages.push([e.start, e.x]);
    monitor.events.push(e);
    added = true;
  }
  const excess = monitor.events.length - SHOWN_EVENTS;
  if (excess > 0) monitor.events.splice(0, excess);
  for (const span of document.querySelectorAll("#event-filter label")) {
    const kind = span.querySelector("input").dataset.kind;
    span.querySelector("span").textContent = `(${state.counts[kind] || 0})`;
  }
  const commands = state.counts.command || 0;
  if (added || commands !== monitor.commandCount) {
    monitor.commandCount = commands;
    drawEvents();
  }
}

function healthRow(box, level, name, problems) {
  const joined = problems.join("; ").replace(":;", ":");
  for (const [cls, text] of [[`level ${level}`, level], ["name", name], ["problems", joined]]) {
    const cell = document.createElement("span");
    cell.className = cls;
    cell.textContent = text;
    box.appendChild(cell);
  }
}

// What is wrong, with the reason, for the link and each camera: before the charts.
function showHealth(state) {
  const box = document.getElementById("health");
  box.replaceChildren();
  const h = state.health;
  healthRow(box, h.link.level, "link", h.link.problems);
  for (const c of h.cameras) {
    const asOf = c.as_of_s !== null ? [`as of the last line, ${c.as_of_s.toFixed(1)} s ago:`] : [];
    healthRow(box, c.level, c.name, asOf.concat(c.problems));
    const title = document.getElementById(`cam${c.camera}-name`);
    if (title) title.textContent = c.name.charAt(0).toUpperCase() + c.name.slice(1);
  }
  document.getElementById("unknown").textContent = "Not known from the receiver's output: " +
    h.unknown.join(" ");
}

function showStatus(state) {
  const status = document.getElementById("status");
  if (state.lines === 0) {
    status.textContent = "waiting for log lines";
    status.className = "status";
  } else if (state.link_up) {
    status.textContent = "link up";
    status.className = "status up";
  } else {
    status.textContent = `no log line for ${state.line_age_s.toFixed(1)} s`;
    status.className = "status down";
  }
  const p = state.latest;
  document.getElementById("summary").textContent = p
    ? `sender time ${p.t.toFixed(1)} s · ${state.cameras} camera(s) · sent ${p.rate} kbit/s · ` +
      `window ${p.cwnd} B · RTT ${(p.srtt * 1000).toFixed(0)} ms`
    : "";
}

// What the sender reported it commanded each camera, and why; nothing when it does not report.
function showCommands(state) {
  for (let k = 0; k < monitor.cameras; k++) {
    const c = (state.commands || [])[k];
    const text = c
      ? `commanded ${c.step} kbit/s, quality ${c.quality} (${c.reason}` +
        `${c.key_frame && c.reason !== "key" ? ", key frame" : ""}; ${c.commands} commands)`
      : `commanded step ${state.command_report}`;
    document.getElementById(`cam${k + 1}-command`).textContent = text;
  }
}

function appendPoints(points) {
  let first = Infinity;
  let last = -Infinity;
  for (const chart of Object.values(monitor.charts)) {
    let added = 0;
    for (const p of points) {
      const row = chart.row(p);
      if (row === null) continue;
      // Lines lost on the way (an outage): a gap in the lines, not a slope across it.
      const prev = chart.data[chart.data.length - 1];
      if (prev !== undefined && row[0] - prev[0] > OUTAGE_GAP_S) {
        chart.data.push([prev[0] + LINE_S, ...row.slice(1).map(() => null)]);
      }
      chart.data.push(row);
      added++;
    }
    if (chart.data.length > SHOWN_POINTS) chart.data.splice(0, chart.data.length - SHOWN_POINTS);
    chart.points += added;
    chart.added = added;
    if (chart.data.length > 0) {
      first = Math.min(first, chart.data[0][0]);
      last = Math.max(last, chart.data[chart.data.length - 1][0]);
    }
  }
  // One time axis: every chart shows the same range, whichever rows it holds.
  monitor.window = [first, Math.max(last, first + 1)];
  for (const chart of Object.values(monitor.charts)) {
    const options = { dateWindow: monitor.window };
    if (chart.added > 0) options.file = chart.data;
    chart.graph.updateOptions(options);
  }
}

function update(state) {
  monitor.polls++;
  showStatus(state);
  showEvents(state);
  if (state.cameras > monitor.cameras) addCameraCharts(state.cameras);
  showHealth(state);
  showCommands(state);
  if (state.seq < monitor.seq) monitor.seq = 0; // the monitor started afresh: ask for all
  if (state.points.length === 0) return;
  appendPoints(state.points);
  monitor.seq = state.points[state.points.length - 1].seq;
}

async function poll() {
  try {
    const response = await fetch(`/api/state?since=${monitor.seq}`, { cache: "no-store" });
    if (response.ok) update(await response.json());
  } catch (e) {
    document.getElementById("status").textContent = "monitor not reachable";
    document.getElementById("status").className = "status down";
  }
  setTimeout(poll, POLL_MS);
}

for (const [id, def] of Object.entries(LINK_CHARTS)) makeChart(id, def);
poll();
