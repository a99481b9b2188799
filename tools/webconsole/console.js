// The console's page: drivers, commands, the channels' events and live plots.
// Every text that comes from a driver or an event is inserted with textContent.
'use strict';

const NUMERIC = new Set(['octet', 'short', 'ushort', 'long', 'ulong', 'longlong', 'ulonglong',
                         'float', 'double']);
const MAX_LOG_ROWS = 1000;
const MAX_PLOT_POINTS = 600;
const DRIVER_REFRESH_MS = 5000;

// Kept on window for people poking in the developer tools and for the browser test.
const consoleState = window.webconsole = { plots: {}, streams: {}, events: 0 };

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

async function fetchJson(url, options) {
  const response = await fetch(url, Object.assign({ cache: 'no-store' }, options || {}));
  let body = null;
  try { body = await response.json(); } catch (e) { body = { error: 'no JSON in the answer' }; }
  return { status: response.status, body: body };
}

// ----- drivers -----

const driverBoxes = new Map();

function describeVersion(v) {
  return v ? `${v.versionText} ${v.major}.${v.minor}.${v.revision}` : '';
}

function driverBox(name) {
  let box = driverBoxes.get(name);
  if (box) return box;
  const root = element('div', 'driver');
  root.dataset.name = name;
  const title = element('div');
  const nameNode = element('span', 'driver-name', name);
  const stateNode = element('span', 'driver-state');
  title.append(nameNode, stateNode);
  const details = element('dl');
  const form = element('form', 'command');
  const input = element('input', 'command-input');
  input.type = 'text';
  input.placeholder = 'command, e.g. TELEM Temps Telemetry Specimen probe,double,21.5';
  input.setAttribute('aria-label', `command for ${name}`);
  const send = element('button', 'command-send', 'send');
  send.type = 'submit';
  form.append(input, send);
  const result = element('div', 'command-result');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    sendCommand(name, input.value, result, send);
  });
  root.append(title, details, form, result);
  document.getElementById('drivers').append(root);
  box = { root, stateNode, details };
  driverBoxes.set(name, box);
  return box;
}

async function sendCommand(name, text, result, button) {
  if (!text.trim()) return;
  button.disabled = true;
  result.className = 'command-result';
  result.textContent = 'sending…';
  try {
    const answer = await fetchJson(`/api/drivers/${encodeURIComponent(name)}/command`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ command: text, requester: 'webconsole',
                             transactionID: 'W' + Date.now() }),
    });
    const body = answer.body || {};
    if (answer.status !== 200) {
      result.className = 'command-result exception';
      result.textContent = `HTTP ${answer.status}: ${body.error || ''}`;
    } else if (body.exception) {
      result.className = 'command-result exception';
      const e = body.exception;
      result.textContent = e.name + (e.parameter !== undefined ? ` parameter=${e.parameter}` : '') +
                           (e.reason !== undefined ? ` reason=${e.reason}` : '');
    } else {
      const r = body.result || {};
      result.textContent = `result (${r.type}): ${r.value === null ? r.text || '' : r.value}`;
    }
  } catch (e) {
    result.className = 'command-result exception';
    result.textContent = `the console does not answer: ${e}`;
  } finally {
    button.disabled = false;
  }
}

function showDriver(entry) {
  const box = driverBox(entry.name);
  box.root.classList.toggle('silent', !entry.answering);
  box.stateNode.textContent = entry.answering
      ? `answers (ping ${Number(entry.roundTripMs).toFixed(1)} ms)` : 'does not answer';
  const rows = [];
  if (entry.answering) {
    const a = entry.attributes || {};
    rows.push(['board / task', `${a.boardID} / ${a.taskID}`], ['description', a.description],
              ['state', a.enableState], ['software', describeVersion(a.softwareVersion)],
              ['hardware', describeVersion(a.hardwareVersion)],
              ['sample interval', a.sensorSampleInterval], ['sample pending', a.samplePending],
              ['driver time', entry.ping]);
  } else {
    rows.push(['error', entry.error]);
  }
  box.details.replaceChildren(...rows.flatMap(([k, v]) => [element('dt', '', k), element('dd', '', v)]));
}

async function refreshDrivers() {
  const updated = document.getElementById('drivers-updated');
  try {
    const answer = await fetchJson('/api/drivers');
    if (answer.status !== 200) {
      updated.textContent = `naming service: ${(answer.body && answer.body.error) || answer.status}`;
    } else {
      const seen = new Set();
      for (const entry of answer.body) {
        seen.add(entry.name);
        showDriver(entry);
      }
      for (const [name, box] of driverBoxes) {
        if (!seen.has(name)) {
          box.root.remove();
          driverBoxes.delete(name);
        }
      }
      updated.textContent = `updated ${new Date().toLocaleTimeString()}`;
    }
  } catch (e) {
    updated.textContent = 'the console does not answer';
  }
  setTimeout(refreshDrivers, DRIVER_REFRESH_MS);
}

// ----- event log -----

function fieldText(field) {
  const value = field.value === null && field.text !== undefined ? field.text : field.value;
  return `${field.name}=${typeof value === 'string' ? JSON.stringify(value) : value}`;
}

function passesFilter(row) {
  const name = document.getElementById('filter-name').value.trim().toLowerCase();
  const type = document.getElementById('filter-type').value.trim().toLowerCase();
  return (!name || row.dataset.name.toLowerCase().includes(name)) &&
         (!type || row.dataset.type.toLowerCase().includes(type));
}

function addLogRow(cells, data, notice) {
  const body = document.getElementById('log-body');
  const row = element('tr', notice ? 'log-row notice' : 'log-row');
  row.dataset.name = data.name || '';
  row.dataset.type = data.type || '';
  cells.forEach((text, i) => row.append(element('td', i === 5 ? 'fields' : '', text)));
  row.hidden = !notice && !passesFilter(row);
  body.prepend(row);
  while (body.rows.length > MAX_LOG_ROWS) body.deleteRow(body.rows.length - 1);
}

function applyFilter() {
  for (const row of document.getElementById('log-body').rows) {
    if (!row.classList.contains('notice')) row.hidden = !passesFilter(row);
  }
}

// ----- plots -----

// A field that stays constant while another one moves (an address, a fixed position)
// would flatten the plot; it starts hidden until someone ticks it.
function autoVisible(plot, index) {
  const values = plot.rows.map((r) => r[index + 1]).filter((v) => v !== null);
  const constant = values.every((v) => v === values[0]);
  const othersMove = plot.fields.some((_, j) => {
    if (j === index) return false;
    const other = plot.rows.map((r) => r[j + 1]).filter((v) => v !== null);
    return other.some((v) => v !== other[0]);
  });
  return !(constant && othersMove);
}

function plotEvent(event, when) {
  const numeric = (event.fields || []).filter((f) => NUMERIC.has(f.type) && f.value !== null);
  if (numeric.length === 0 || typeof Dygraph === 'undefined') return;
  let plot = consoleState.plots[event.name];
  if (!plot) {
    document.getElementById('plots-empty')?.remove();
    const box = element('div', 'plot-box');
    box.append(element('div', 'plot-title', event.name));
    const area = element('div', 'plot');
    area.dataset.event = event.name;
    const legend = element('div', 'plot-legend');
    const toggles = element('div', 'plot-toggles');
    box.append(area, legend, toggles);
    document.getElementById('plots').append(box);
    plot = consoleState.plots[event.name] =
        { area, legend, toggles, fields: [], chosen: {}, boxes: [], rows: [], graph: null };
  }
  let fieldsChanged = false;
  for (const f of numeric) {
    if (!plot.fields.includes(f.name)) {
      plot.fields.push(f.name);
      const label = element('label', 'plot-toggle');
      const tick = element('input');
      tick.type = 'checkbox';
      const index = plot.fields.length - 1;
      tick.addEventListener('change', () => {
        plot.chosen[index] = tick.checked;
        if (plot.graph) plot.graph.setVisibility(index, tick.checked);
      });
      label.append(tick, document.createTextNode(f.name));
      plot.toggles.append(label);
      plot.boxes.push(tick);
      fieldsChanged = true;
    }
  }
  const row = [when];
  for (const name of plot.fields) {
    const f = numeric.find((candidate) => candidate.name === name);
    row.push(f ? Number(f.value) : null);
  }
  if (fieldsChanged) {
    plot.rows = plot.rows.map((r) => r.concat(new Array(plot.fields.length + 1 - r.length).fill(null)));
  }
  plot.rows.push(row);
  if (plot.rows.length > MAX_PLOT_POINTS) plot.rows.shift();
  const visibility = plot.fields.map((_, i) =>
      (i in plot.chosen ? plot.chosen[i] : autoVisible(plot, i)));
  visibility.forEach((visible, i) => { plot.boxes[i].checked = visible; });
  const options = { labels: ['time'].concat(plot.fields), connectSeparatedPoints: true,
                    drawPoints: true, legend: 'always', labelsDiv: plot.legend,
                    visibility: visibility };
  if (!plot.graph || fieldsChanged) {
    if (plot.graph) plot.graph.destroy();
    plot.graph = new Dygraph(plot.area, plot.rows, options);
  } else {
    plot.graph.updateOptions({ file: plot.rows, visibility: visibility });
  }
}

// ----- streams -----

function setStreamState() {
  const node = document.getElementById('stream-state');
  const states = Object.values(consoleState.streams);
  const open = states.filter((s) => s.open && s.joined).length;
  node.className = 'state ' + (states.length && open === states.length ? 'ok' : 'bad');
  node.textContent = states.length === 0 ? 'no channels watched'
      : states.map((s) => `${s.name}: ${s.open ? (s.joined ? 'live' : 'channel lost') : 'reconnecting'}`).join(', ');
}

function openStream(channel) {
  const state = consoleState.streams[channel] = consoleState.streams[channel] ||
      { name: channel, open: false, joined: false, source: null };
  const source = new EventSource(`/api/channels/${encodeURIComponent(channel)}/events`);
  state.source = source;
  source.onopen = () => { state.open = true; setStreamState(); };
  source.onerror = () => {
    state.open = false;
    setStreamState();
    // The browser retries by itself unless the console answered with an error; then
    // the stream is opened anew after a pause.
    if (source.readyState === EventSource.CLOSED) {
      setTimeout(() => openStream(channel), 2000);
    }
  };
  source.addEventListener('channel', (message) => {
    const status = JSON.parse(message.data);
    state.joined = !!status.joined;
    setStreamState();
  });
  source.addEventListener('missed', (message) => {
    const missed = JSON.parse(message.data).missed;
    addLogRow([new Date().toLocaleTimeString(), channel, '', '', '',
               `missed ${missed} events (this page took them too slowly)`], {}, true);
  });
  source.onmessage = (message) => {
    let event;
    try { event = JSON.parse(message.data); } catch (e) { return; }
    const now = new Date();
    consoleState.events += 1;
    addLogRow([now.toLocaleTimeString(), channel, event.name, event.type, event.domain,
               (event.fields || []).map(fieldText).join(' ')], event, false);
    plotEvent(event, now);
  };
}

async function startStreams() {
  for (;;) {
    try {
      const answer = await fetchJson('/api/channels');
      if (answer.status === 200) {
        answer.body.forEach((channel) => openStream(channel.name));
        setStreamState();
        return;
      }
    } catch (e) {
      // The console is not up yet; try again below.
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

document.getElementById('filter-name').addEventListener('input', applyFilter);
document.getElementById('filter-type').addEventListener('input', applyFilter);
document.getElementById('log-clear').addEventListener('click', () => {
  document.getElementById('log-body').replaceChildren();
});
refreshDrivers();
startStreams();
