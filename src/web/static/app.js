// velnard-web's page: asks the server's JSON API and keeps every part up to date without
// reloading. The live picture is swapped only once the new one has loaded, so it never
// flickers.
'use strict';

const kStatusEveryMs = 2000;
const kPowerEveryMs = 30000;
const kPicturesEveryMs = 60000;
const kFilesEveryMs = 30000;
const kMostRows = 500;
// A column that confirmation by other stations adds to candidates.csv; shown last, under its
// own heading, when the table has it.
const kConfirmedByColumn = 'confirmed_by';

const $ = (id) => document.getElementById(id);

const state = {
  pageVersion: null,
  statusAt: 0,          // Date.now() when the last status came
  status: null,
  detections: new Map(),  // id -> detection, tonight's
  nightStart: null,
  latestId: null,
  swaps: 0,
  powerEntries: null,
  powerAt: 0,           // Date.now() when the power log was last asked for
};

document.body.dataset.loadedAt = String(Date.now());

async function api(path) {
  const response = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
  if (!response.ok) {
    let message = response.statusText;
    try { message = (await response.json()).error || message; } catch (e) { /* plain text */ }
    throw new Error(`${path}: ${response.status} ${message}`);
  }
  return response.json();
}

function element(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function ago(seconds) {
  if (seconds < 90) return `${Math.round(seconds)} s`;
  if (seconds < 5400) return `${Math.round(seconds / 60)} min`;
  if (seconds < 172800) return `${(seconds / 3600).toFixed(1)} h`;
  return `${Math.round(seconds / 86400)} days`;
}

// ---- the live page and the scan's state

function showAges() {
  const s = state.status;
  if (!s) return;
  const since = (Date.now() - state.statusAt) / 1000;
  const caption = $('live-age');
  if (s.page.exists) {
    const age = s.page.age_s + since;
    caption.textContent = `${s.page.name}, written ${ago(age)} ago`;
    caption.classList.toggle('stale', age >= s.stale_after_s);
    if (age >= s.stale_after_s) {
      caption.textContent += ` — no update for ${Math.floor(age / 60)} minutes`;
    }
  } else {
    caption.textContent = `no ${s.page.name} in the folder yet (VELNARD_SCREEN=png:${s.page.name})`;
  }
  const scan = $('scan-state');
  if (s.last_write_age_s === null) {
    scan.textContent = 'nothing written in the folder yet';
    scan.className = 'state stale';
  } else {
    // The server judges from how often the scan writes; between two answers, by the age.
    const age = s.last_write_age_s + since;
    const writing = s.scanning && age < s.stale_after_s;
    scan.textContent = writing ? `scanning — last write ${ago(age)} ago`
                               : `no update for ${ago(age)}: the scan has stopped`;
    scan.className = `state ${writing ? 'ok' : 'stale'}`;
  }
}

function swapLivePicture(version) {
  const next = new Image();
  next.onload = () => {
    const live = $('live-page');
    live.src = next.src;
    live.dataset.version = version;
    state.swaps += 1;
    live.dataset.swaps = String(state.swaps);
  };
  next.src = `/live.png?v=${encodeURIComponent(version)}`;
}

async function pollStatus() {
  try {
    const s = await api('/api/status');
    state.status = s;
    state.statusAt = Date.now();
    if (s.page.exists && s.page.version !== state.pageVersion) {
      state.pageVersion = s.page.version;
      swapLivePicture(s.page.version);
    }
    showDamaged(s);
    const latest = s.detections.latest ? s.detections.latest.id : null;
    if (s.night_start !== state.nightStart) {
      state.nightStart = s.night_start;
      state.detections.clear();
      state.latestId = null;
    }
    if (latest !== state.latestId) await loadDetections();
    if (s.power_log.entries !== state.powerEntries && Date.now() - state.powerAt > 10000) {
      state.powerEntries = s.power_log.entries;
      loadPower();
    }
    showAges();
  } catch (e) {
    $('scan-state').textContent = `cannot reach the station: ${e.message}`;
    $('scan-state').className = 'state stale';
  }
  setTimeout(pollStatus, kStatusEveryMs);
}

function showDamaged(s) {
  const box = $('damaged');
  box.hidden = s.damaged_count === 0;
  if (box.hidden) return;
  box.replaceChildren(element('p', `${s.damaged_count} damaged part${s.damaged_count === 1 ? '' : 's'}` +
      ' skipped; everything else is shown:'));
  const list = element('ul');
  for (const d of s.damaged) {
    list.append(element('li', `${d.file}${d.line ? `:${d.line}` : ''}: ${d.message}`));
  }
  box.append(list);
}

// ---- tonight's detections

async function loadDetections() {
  // Everything of tonight the first time, then what came since the newest one shown.
  let query = `?limit=${kMostRows}`;
  const shown = [...state.detections.values()];
  if (shown.length > 0) query += `&since=${encodeURIComponent(shown[shown.length - 1].time)}`;
  const answer = await api(`/api/detections${query}`);
  const fresh = new Set();
  for (const d of answer.detections) {
    if (!state.detections.has(d.id)) fresh.add(d.id);
    state.detections.set(d.id, d);
  }
  const all = [...state.detections.values()].sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
  while (all.length > kMostRows) state.detections.delete(all.shift().id);
  state.latestId = all.length ? all[all.length - 1].id : null;
  showDetections(all.reverse(), fresh);
}

// The offset of an ISO time: "+01:00" of 2026-12-23T21:07:44+01:00; "" when it has none.
function offsetOf(time) {
  const m = /([+-]\d\d:\d\d|Z)$/.exec(time || '');
  return m ? (m[1] === 'Z' ? '+00:00' : m[1]) : '';
}

function zoneName(time) {
  const offset = offsetOf(time);
  return offset ? `UTC${offset}` : 'station time';
}

function showDetections(newestFirst, fresh) {
  const s = state.status;
  const tonight = s ? s.detections.tonight : newestFirst.length;
  const start = state.nightStart || '';
  $('detections-summary').textContent = tonight === 0
    ? 'no detections tonight'
    : `${tonight} detection${tonight === 1 ? '' : 's'} tonight (since ${start.slice(0, 16).replace('T', ' ')}` +
      ` ${zoneName(start)})` +
      (tonight > newestFirst.length ? `, the newest ${newestFirst.length} shown` : '') +
      '; click one for its spectrum';
  if (newestFirst.length > 0) $('detections-time').textContent = `time (${zoneName(newestFirst[0].time)})`;
  const body = $('detections').tBodies[0];
  body.replaceChildren(...newestFirst.map((d) => {
    const row = element('tr', null, fresh.has(d.id) && fresh.size < newestFirst.length ? 'new' : '');
    row.dataset.id = d.id;
    row.title = `${d.time.replace('T', ' ')}, ${d.id}`;
    const time = element('td', null, 'text');
    // The time of day: the night is tonight's; the date and the record are in the row's title.
    const link = element('a', d.time.slice(11, 19));
    link.href = d.picture;
    time.append(link);
    row.append(time,
      element('td', (d.frequency_hz / 1e6).toFixed(6)),
      element('td', d.bin),
      element('td', d.power === null ? '—' : d.power.toFixed(2)),
      element('td', d.ra, 'text'),
      element('td', d.dec, 'text'));
    row.addEventListener('click', (event) => {
      if (event.button !== 0 || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      openSpectrum(d);
    });
    return row;
  }));
}

function openSpectrum(d) {
  $('spectrum-title').textContent =
    `${d.time.slice(0, 19).replace('T', ' ')} — ${(d.frequency_hz / 1e6).toFixed(6)} MHz, bin ${d.bin} (${d.file}:${d.line})`;
  $('spectrum-picture').src = d.picture;
  $('spectrum-link').href = d.picture;
  $('spectrum').showModal();
}

// ---- the power log

let lastPower = null;
async function loadPower() {
  state.powerAt = Date.now();
  try {
    const hours = $('power-hours').value;
    lastPower = await api(`/api/power?hours=${hours}`);
    drawPower(lastPower);
  } catch (e) {
    $('power-summary').textContent = e.message;
  }
}

function niceStep(range, ticks) {
  const raw = range / ticks;
  const power = 10 ** Math.floor(Math.log10(raw));
  const unit = [1, 2, 5, 10].find((m) => m * power >= raw);
  return unit * power;
}

// The columns of an answer by name, so that new ones change nothing here.
function columnsOf(answer) {
  const at = {};
  answer.columns.forEach((name, i) => { at[name] = i; });
  return at;
}

function drawPower(answer) {
  const canvas = $('power-plot');
  // Drawn at the size it is shown, so that its text is as large as the page's.
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  const narrow = w < 500;
  const left = narrow ? 52 : 70, right = 12, top = 10, bottom = 38;
  g.clearRect(0, 0, w, h);
  const c = columnsOf(answer);
  const points = answer.points.filter((p) => p[c.power] !== null);
  const whole = points.filter((p) => !p[c.cut_short]);
  $('power-summary').textContent = answer.entries === 0
    ? 'no power-log entries in that time (LOG POWER writes them)'
    : `${answer.entries} entries from ${answer.from.slice(0, 16).replace('T', ' ')} ${zoneName(answer.from)}` +
      (points.length < answer.entries ? ` (${points.length} shown: lowest and highest of each stretch)` : '');
  $('power-legend').hidden = points.length === 0;
  canvas.dataset.points = String(points.length);
  canvas.dataset.cutShort = String(points.length - whole.length);
  if (points.length === 0) return;
  // From the first entry in the window, so that a short run is not a sliver at the right.
  const start = Math.min(...points.map((p) => p[c.seconds]));
  const span = Math.max(Math.max(...points.map((p) => p[c.seconds])) - start, 60);
  // The axis holds the whole visits: one cut short reads low and would squeeze them flat.
  const scale = whole.length > 0 ? whole : points;
  let low = Math.min(...scale.map((p) => p[c.power])), high = Math.max(...scale.map((p) => p[c.power]));
  if (high === low) { high += 1; low -= 1; }
  canvas.dataset.low = String(low);
  canvas.dataset.high = String(high);
  const x = (s) => left + (w - left - right) * ((s - start) / span);
  const y = (v) => top + (h - top - bottom) * (1 - (v - low) / (high - low));
  g.strokeStyle = '#2a3038';
  g.fillStyle = '#aab0b9';
  g.font = '13px "DejaVu Sans", sans-serif';
  g.lineWidth = 1;
  const yStep = niceStep(high - low, narrow ? 4 : 5);
  g.textAlign = 'right';
  for (let v = Math.ceil(low / yStep) * yStep; v <= high; v += yStep) {
    g.beginPath(); g.moveTo(left, y(v)); g.lineTo(w - right, y(v)); g.stroke();
    g.fillText(String(Number(v.toPrecision(6))), left - 6, y(v) + 4);
  }
  // The station's wall clock: the answer's times are written on it.
  const from = Date.parse(`${answer.from.slice(0, 19)}Z`);
  const ticks = narrow ? 4 : 6;
  const hourStep = span >= 3 * 3600 ? niceStep(span / 3600, ticks) * 3600 : niceStep(span / 60, ticks) * 60;
  g.textAlign = 'center';
  const first = Math.ceil((from / 1000 + start) / hourStep) * hourStep - from / 1000;
  for (let s = first; s <= start + span; s += hourStep) {
    g.beginPath(); g.moveTo(x(s), top); g.lineTo(x(s), h - bottom); g.stroke();
    const t = new Date(from + s * 1000);
    const label = `${String(t.getUTCHours()).padStart(2, '0')}:${String(t.getUTCMinutes()).padStart(2, '0')}`;
    g.fillText(label, x(s), h - bottom + 17);
  }
  g.fillText(`station time (${zoneName(answer.from)})`, (left + w - right) / 2, h - 4);
  for (const p of whole) {
    g.fillStyle = p[c.carrier] ? '#ff5c5c' : '#6cb6ff';
    g.fillRect(x(p[c.seconds]) - 1.5, y(p[c.power]) - 1.5, 3, 3);
  }
  // A visit cut short: a hollow mark at its value, or at the axis' edge when it lies beyond.
  g.strokeStyle = '#ffb347';
  g.lineWidth = 1.5;
  for (const p of points.filter((q) => q[c.cut_short])) {
    const v = Math.min(Math.max(p[c.power], low), high);
    g.beginPath();
    g.arc(x(p[c.seconds]), y(v) - (v > p[c.power] ? 5 : 0), 4.5, 0, 2 * Math.PI);
    g.stroke();
  }
}

// ---- velnard-view's pictures and candidates

function figure(url, caption) {
  const f = element('figure');
  const link = element('a');
  link.href = url;
  link.target = '_blank';
  const img = element('img');
  img.src = `${url}?at=${Date.now()}`;
  img.alt = caption;
  img.loading = 'lazy';
  link.append(img);
  f.append(link, element('figcaption', caption));
  return f;
}

let lastPictures = null;
// Asks again soon while the first drawing is under way, then every kPicturesEveryMs.
async function loadPictures() {
  let drawing = false;
  try {
    const p = await api('/api/pictures');
    lastPictures = p;
    const stateLine = $('pictures-state');
    if (p.state === 'no-viewer') {
      stateLine.textContent = 'velnard-view is not installed beside velnard-web: no pictures';
    } else if (p.state === 'drawing') {
      stateLine.textContent = 'velnard-view is drawing the night…';
      drawing = true;
    } else if (p.state === 'failed') {
      stateLine.textContent = `velnard-view could not draw: ${p.message}`;
    } else {
      stateLine.textContent = `drawn by velnard-view at ${p.drawn_at.replace('T', ' ').replace('Z', ' UTC')}` +
        (p.redrawing ? '; a newer drawing is due' : '');
    }
    const gallery = [];
    for (const url of p.night) gallery.push(figure(url, decodeURIComponent(url.split('/').pop())));
    if (p.night.length === 0) {
      for (const o of p.overviews) gallery.push(figure(o.url, `${o.file}: its detections`));
      for (const o of p.power) gallery.push(figure(o.url, `${o.file}: power and offset`));
    }
    $('night-pictures').replaceChildren(...gallery);
    showCandidates(p);
    showTables(p.tables);
  } catch (e) {
    $('pictures-state').textContent = e.message;
  }
  setTimeout(loadPictures, drawing ? 3000 : kPicturesEveryMs);
}

// The columns of candidates.csv shown in the table, by name and in this order, with their
// headings; the others (and any that a newer velnard-view adds) under "every column" and in
// each candidate's own view.
const kCandidateColumns = [
  { name: 'track', head: '#' },
  { name: 'class', head: 'class', text: true },
  { name: 'first_time', head: 'first heard', time: true },
  { name: 'duration_s', head: 'heard for', format: (v) => duration(v) },
  { name: 'frequency_hz', head: 'MHz', format: (v) => (v / 1e6).toFixed(6) },
  { name: 'drift_hz_per_s', head: 'drift Hz/s', format: (v) => v.toFixed(4) },
  { name: 'snr', head: 'SNR', format: (v) => v.toFixed(1) },
  { name: 'ra_hours', head: 'RA h', format: (v) => v.toFixed(3) },
  { name: 'dec_degrees', head: 'Dec °', format: (v) => v.toFixed(2) },
  { name: kConfirmedByColumn, head: 'confirmed by', text: true },
];
const kUnits = [['_hz_per_s', 'Hz/s'], ['_hz', 'Hz'], ['_s', 's'], ['_hours', 'h'], ['_degrees', '°']];

function duration(seconds) {
  return seconds < 120 ? `${Math.round(seconds)} s` : `${(seconds / 60).toFixed(1)} min`;
}

// "drift_error_hz_per_s" as "drift error (Hz/s)".
function heading(name) {
  for (const [ending, unit] of kUnits) {
    if (name.endsWith(ending)) return `${name.slice(0, -ending.length).replace(/_/g, ' ')} (${unit})`;
  }
  return name.replace(/_/g, ' ');
}

function isTime(value) {
  return typeof value === 'string' && /^\d{4}-\d\d-\d\dT\d\d:\d\d/.test(value);
}

function cellText(value, column) {
  if (value === null || value === undefined || value === '') return '';
  if (column && column.format && typeof value === 'number') return column.format(value);
  if (isTime(value)) return value.slice(5, 19).replace('T', ' ');
  return String(value);
}

// "1 sky candidate, 2 interference": the rows counted by their class.
function countByClass(c) {
  const at = c.columns.indexOf('class');
  const total = c.rows.length + c.left_out;
  if (at < 0) return `${total} candidate${total === 1 ? '' : 's'}`;
  const counts = new Map();
  for (const row of c.rows) {
    const name = row[at] || 'unclassed';
    counts.set(name, (counts.get(name) || 0) + 1);
  }
  const order = [...counts.keys()].sort((a, b) =>
    (a === 'sky candidate' ? -1 : b === 'sky candidate' ? 1 : a < b ? -1 : 1));
  const text = order.map((k) => `${counts.get(k)} ${k}${counts.get(k) > 1 && k.endsWith('candidate') ? 's' : ''}`);
  return text.join(', ') + (c.left_out ? `, and ${c.left_out} more` : '');
}

function showCandidates(p) {
  const table = $('candidates');
  const c = p.candidates;
  if (!c || c.rows.length === 0) {
    table.hidden = true;
    $('candidates-tools').hidden = true;
    $('candidates-state').textContent = 'no candidates yet';
  } else {
    table.hidden = false;
    $('candidates-tools').hidden = false;
    $('candidates-state').textContent = `${countByClass(c)}; click one for its picture and why`;
    const every = $('candidates-all').checked;
    const known = kCandidateColumns.filter((k) => c.columns.includes(k.name));
    const shown = every
      ? c.columns.map((name) => known.find((k) => k.name === name) || { name, head: heading(name), text: true })
      : known;
    const index = shown.map((k) => c.columns.indexOf(k.name));
    // Times in the zone the table writes them in.
    const firstTime = c.rows.map((row) => row.find(isTime)).find((t) => t);
    const head = element('tr');
    for (const k of shown) {
      const th = element('th', k.time ? `${k.head} (${zoneName(firstTime)})` : k.head,
        k.text || k.time ? 'text' : '');
      th.title = k.name;
      head.append(th);
    }
    table.tHead.replaceChildren(head);
    const idAt = c.columns.indexOf('id');
    table.tBodies[0].replaceChildren(...c.rows.map((row) => {
      const tr = element('tr');
      // Its name, as velnard-net's lines and messages give it.
      if (idAt >= 0 && row[idAt]) tr.title = row[idAt];
      shown.forEach((k, i) => {
        const value = row[index[i]];
        tr.append(element('td', cellText(value, k), k.text || k.time || typeof value !== 'number' ? 'text' : ''));
      });
      tr.addEventListener('click', () => openCandidate(c, row));
      return tr;
    }));
  }
  $('candidate-pictures').replaceChildren(
    ...p.candidate_pictures.map((url) => figure(url, decodeURIComponent(url.split('/').pop()))));
}

// A candidate's own view: its picture, why it is what it is, and every column of its row.
function openCandidate(c, row) {
  const value = (name) => row[c.columns.indexOf(name)];
  const track = value('track');
  const frequency = value('frequency_hz');
  $('candidate-title').textContent = [
    track !== undefined && track !== null ? `#${track}` : '', value('id') || '', value('class') || '',
    typeof frequency === 'number' ? `${(frequency / 1e6).toFixed(6)} MHz` : '',
  ].filter((t) => t).join(' — ');
  const picture = value('picture');
  $('candidate-picture').hidden = !picture;
  if (picture) $('candidate-picture').src = `/view/${encodeURIComponent(picture)}`;
  $('candidate-reason').textContent = value('reason') || '';
  const fields = [];
  c.columns.forEach((name, i) => {
    if (name === 'reason' || name === 'picture') return;
    const known = kCandidateColumns.find((k) => k.name === name);
    fields.push(element('dt', known ? known.head : heading(name)), element('dd', cellText(row[i], known) || '—'));
  });
  $('candidate-fields').replaceChildren(...fields);
  $('candidate').showModal();
}

let viewTables = [];
function showTables(tables) {
  viewTables = tables;
  showDownloads();
}

// ---- downloads

let folderFiles = null;
async function loadFiles() {
  try {
    folderFiles = await api('/api/files');
    showDownloads();
  } catch (e) {
    $('download-list').replaceChildren(element('li', e.message));
  }
}

function download(url, name, note) {
  const li = element('li');
  const a = element('a', name);
  a.href = url;
  a.download = name;
  li.append(a);
  if (note) li.append(` — ${note}`);
  return li;
}

function showDownloads() {
  if (!folderFiles) return;
  const items = [];
  for (const f of folderFiles.records) {
    items.push(download(f.url, f.name, !f.read
      ? `${f.size} bytes, older than the last days: not read here`
      : `${f.items} record${f.items === 1 ? '' : 's'}, ${f.size} bytes` +
        (f.damaged ? `, ${f.damaged} damaged` : '')));
  }
  const p = folderFiles.power_log;
  if (p) items.push(download(p.url, p.name, `${p.items} entries, ${p.size} bytes`));
  for (const t of viewTables) items.push(download(t.url, t.name, 'drawn up by velnard-view'));
  if (items.length === 0) items.push(element('li', 'no record files or power log in the folder yet'));
  $('download-list').replaceChildren(...items);
}

// ---- start

function every(ms, job) {
  const run = async () => { await job(); setTimeout(run, ms); };
  run();
}

$('spectrum-close').addEventListener('click', () => $('spectrum').close());
$('candidate-close').addEventListener('click', () => $('candidate').close());
$('candidates-all').addEventListener('change', () => { if (lastPictures) showCandidates(lastPictures); });
window.addEventListener('resize', () => { if (lastPower) drawPower(lastPower); });
$('power-hours').addEventListener('change', loadPower);
setInterval(showAges, 1000);
pollStatus();
setInterval(loadPower, kPowerEveryMs);
every(kFilesEveryMs, loadFiles);
loadPictures();
