// Polls /api/state twice a second and appends the new points to the charts.
"use strict";

const POLL_MS = 500;
const SHOWN_POINTS = 600; // two minutes of 0.2 s log lines

// Each chart: its labels and how one state point (and camera k) becomes a row.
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
    options: { stepPlot: false },
  },
  delay: {
    title: "Delay (ms)",
    labels: ["t", "one-way (est.)", "queue wait", "link queueing"],
    row: (p, c) => [p.x, c.one_way * 1000, c.queue_wait * 1000, p.qdelay * 1000],
  },
  loss: {
    title: "Loss (kbit/s) and discards",
    labels: ["t", "lost (kbit/s)", "discards"],
    row: (p, c) => [p.x, c.lost, c.discards],
    countColumn: 2,
    options: {
      series: { discards: { axis: "y2", stepPlot: true } },
      axes: { y2: { ticker: countTicks } },
    },
  },
};

const monitor = {
  charts: {}, // id -> { graph, data, row }
  seq: 0,
  polls: 0,
  cameras: 0,
  lastEvent: 0,
  outages: [], // [start, end] in chart x, shaded on every chart
};
window.brensoMonitor = monitor;

// Whole numbers only on the discard axis: at most ten labels.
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
  const data = [];
  const options = Object.assign(
    { labels: def.labels, legend: "always", labelsSeparateLines: false, xlabel: "sender time (s)",
      drawPoints: false, connectSeparatedPoints: false, animatedZooms: false,
      underlayCallback: shadeOutages },
    def.options || {});
  // A chart needs one row before it can draw; the first real row replaces it.
  const graph = new Dygraph(document.getElementById(id), [def.labels.map(() => 0)], options);
  monitor.charts[id] = { graph, data, row: def.row, points: 0, countColumn: def.countColumn };
}

function addCameraCharts(n) {
  const box = document.getElementById("cameras");
  for (let k = monitor.cameras; k < n; k++) {
    const section = document.createElement("section");
    section.className = "camera";
    section.innerHTML =
      `<h2>Camera ${k} <span id="cam${k}-command" class="command"></span></h2>` +
      `<div class="row"></div>`;
    const row = section.querySelector(".row");
    for (const [name, def] of Object.entries(CAMERA_CHARTS)) {
      const div = document.createElement("div");
      div.className = "chart-box";
      div.innerHTML = `<h3>${def.title}</h3><div id="chart-cam${k}-${name}" class="chart"></div>`;
      row.appendChild(div);
    }
    box.appendChild(section);
    for (const [name, def] of Object.entries(CAMERA_CHARTS)) {
      makeChart(`chart-cam${k}-${name}`, {
        labels: def.labels, options: def.options, countColumn: def.countColumn,
        row: (p) => (k < p.cameras.length ? def.row(p, p.cameras[k]) : null),
      });
    }
  }
  monitor.cameras = Math.max(monitor.cameras, n);
}

function showEvents(events) {
  const strip = document.getElementById("events");
  for (const e of events) {
    if (e.seq <= monitor.lastEvent) continue;
    monitor.lastEvent = e.seq;
    if (e.kind === "outage") monitor.outages.push([e.start, e.x]);
    const chip = document.createElement("span");
    chip.className = "event " + e.kind;
    chip.textContent = `${e.x.toFixed(1)} s ${e.kind}: ${e.text}`;
    strip.insertBefore(chip, strip.firstChild);
  }
  while (strip.childNodes.length > 60) strip.removeChild(strip.lastChild);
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
    document.getElementById(`cam${k}-command`).textContent = text;
  }
}

function update(state) {
  monitor.polls++;
  showStatus(state);
  showEvents(state.events);
  if (state.cameras > monitor.cameras) addCameraCharts(state.cameras);
  showCommands(state);
  if (state.seq < monitor.seq) monitor.seq = 0; // the monitor started afresh: ask for all
  if (state.points.length === 0) return;
  for (const chart of Object.values(monitor.charts)) {
    let added = 0;
    for (const p of state.points) {
      const row = chart.row(p);
      if (row === null) continue;
      chart.data.push(row.map((v) => (v === null ? null : v)));
      added++;
    }
    if (added === 0) continue;
    if (chart.data.length > SHOWN_POINTS) chart.data.splice(0, chart.data.length - SHOWN_POINTS);
    chart.points += added;
    const options = { file: chart.data };
    if (chart.countColumn !== undefined) {
      // Room above the count, so that its line stays clear of the chart's top edge.
      const top = Math.max(1, ...chart.data.map((row) => row[chart.countColumn] || 0));
      options.axes = { y2: { valueRange: [0, top + 1] } };
    }
    chart.graph.updateOptions(options);
  }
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
