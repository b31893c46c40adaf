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
    const age = s.last_write_age_s + since;
    const stale = age >= s.stale_after_s;
    scan.textContent = stale ? `no update for ${Math.floor(age / 60)} minutes`
                             : `scanning — last write ${ago(age)} ago`;
    scan.className = `state ${stale ? 'stale' : 'ok'}`;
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

function showDetections(newestFirst, fresh) {
  const s = state.status;
  const tonight = s ? s.detections.tonight : newestFirst.length;
  $('detections-summary').textContent = tonight === 0
    ? 'no detections tonight'
    : `${tonight} detection${tonight === 1 ? '' : 's'} tonight (since ${state.nightStart.replace('T', ' ')})` +
      (tonight > newestFirst.length ? `, the newest ${newestFirst.length} shown` : '') +
      '; click one for its spectrum';
  const body = $('detections').tBodies[0];
  body.replaceChildren(...newestFirst.map((d) => {
    const row = element('tr', null, fresh.has(d.id) && fresh.size < newestFirst.length ? 'new' : '');
    row.dataset.id = d.id;
    const time = element('td', null, 'text');
    // Month, day and time: the year is the night's.
    const link = element('a', d.time.slice(5, 19).replace('T', ' '));
    link.href = d.picture;
    time.append(link);
    row.append(time,
      element('td', (d.frequency_hz / 1e6).toFixed(6)),
      element('td', d.bin),
      element('td', d.power === null ? '—' : d.power.toFixed(2)),
      element('td', d.ra, 'text'),
      element('td', d.dec, 'text'),
      recordCell(d));
    row.addEventListener('click', (event) => {
      if (event.button !== 0 || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      openSpectrum(d);
    });
    return row;
  }));
}

// SD-Dec23.TXT:35 as Dec23:35, the whole name on hovering.
function recordCell(d) {
  const cell = element('td', `${d.file.replace(/^SD-/i, '').replace(/\.TXT$/i, '')}:${d.line}`, 'text');
  cell.title = d.id;
  return cell;
}

function openSpectrum(d) {
  $('spectrum-title').textContent =
    `${d.time.slice(0, 19).replace('T', ' ')} — ${(d.frequency_hz / 1e6).toFixed(6)} MHz, bin ${d.bin} (${d.file}:${d.line})`;
  $('spectrum-picture').src = d.picture;
  $('spectrum-link').href = d.picture;
  $('spectrum').showModal();
}

// ---- the power log

async function loadPower() {
  state.powerAt = Date.now();
  try {
    const hours = $('power-hours').value;
    const answer = await api(`/api/power?hours=${hours}`);
    drawPower(answer);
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

function drawPower(answer) {
  const canvas = $('power-plot');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  const left = 80, right = 16, top = 12, bottom = 34;
  g.clearRect(0, 0, w, h);
  const points = answer.points.filter((p) => p[1] !== null);
  $('power-summary').textContent = answer.entries === 0
    ? 'no power-log entries in that time (LOG POWER writes them)'
    : `${answer.entries} entries from ${answer.from.replace('T', ' ')}` +
      (points.length < answer.entries ? ` (${points.length} shown: lowest and highest of each stretch)` : '');
  if (points.length === 0) return;
  // From the first entry in the window, so that a short run is not a sliver at the right.
  const start = Math.min(...points.map((p) => p[0]));
  const span = Math.max(Math.max(...points.map((p) => p[0])) - start, 60);
  let low = Math.min(...points.map((p) => p[1])), high = Math.max(...points.map((p) => p[1]));
  if (high === low) { high += 1; low -= 1; }
  const x = (s) => left + (w - left - right) * ((s - start) / span);
  const y = (v) => top + (h - top - bottom) * (1 - (v - low) / (high - low));
  g.strokeStyle = '#2a3038';
  g.fillStyle = '#8a9099';
  g.font = '12px "DejaVu Sans", sans-serif';
  g.lineWidth = 1;
  const yStep = niceStep(high - low, 5);
  g.textAlign = 'right';
  for (let v = Math.ceil(low / yStep) * yStep; v <= high; v += yStep) {
    g.beginPath(); g.moveTo(left, y(v)); g.lineTo(w - right, y(v)); g.stroke();
    g.fillText(v.toPrecision(4), left - 6, y(v) + 4);
  }
  const from = Date.parse(`${answer.from}Z`);
  const hourStep = span >= 3 * 3600 ? niceStep(span / 3600, 6) * 3600 : niceStep(span / 60, 6) * 60;
  g.textAlign = 'center';
  const first = Math.ceil((from / 1000 + start) / hourStep) * hourStep - from / 1000;
  for (let s = first; s <= start + span; s += hourStep) {
    g.beginPath(); g.moveTo(x(s), top); g.lineTo(x(s), h - bottom); g.stroke();
    const t = new Date(from + s * 1000);
    const label = `${String(t.getUTCHours()).padStart(2, '0')}:${String(t.getUTCMinutes()).padStart(2, '0')}`;
    g.fillText(label, x(s), h - bottom + 16);
  }
  g.fillText('station time', (left + w - right) / 2, h - 4);
  for (const p of points) {
    g.fillStyle = p[4] ? '#ff5c5c' : '#6cb6ff';
    g.fillRect(x(p[0]) - 1, y(p[1]) - 1, 2.5, 2.5);
  }
  canvas.dataset.points = String(points.length);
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

async function loadPictures() {
  try {
    const p = await api('/api/pictures');
    const stateLine = $('pictures-state');
    if (p.state === 'no-viewer') {
      stateLine.textContent = 'velnard-view is not installed beside velnard-web: no pictures';
    } else if (p.state === 'drawing') {
      stateLine.textContent = 'velnard-view is drawing the night…';
      setTimeout(loadPictures, 3000);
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
}

function showCandidates(p) {
  const table = $('candidates');
  const c = p.candidates;
  if (!c || c.rows.length === 0) {
    table.hidden = true;
    $('candidates-state').textContent = 'no candidates yet';
  } else {
    table.hidden = false;
    $('candidates-state').textContent = `${c.rows.length + c.left_out} candidate${c.rows.length + c.left_out === 1 ? '' : 's'}`;
    const confirmed = c.columns.indexOf(kConfirmedByColumn);
    const order = c.columns.map((_, i) => i).filter((i) => i !== confirmed);
    if (confirmed >= 0) order.push(confirmed);
    const head = element('tr');
    for (const i of order) head.append(element('th', i === confirmed ? 'confirmed by' : c.columns[i], 'text'));
    table.tHead.replaceChildren(head);
    table.tBodies[0].replaceChildren(...c.rows.map((row) => {
      const tr = element('tr');
      for (const i of order) tr.append(element('td', row[i] ?? '', 'text'));
      return tr;
    }));
  }
  $('candidate-pictures').replaceChildren(
    ...p.candidate_pictures.map((url) => figure(url, decodeURIComponent(url.split('/').pop()))));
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
$('power-hours').addEventListener('change', loadPower);
setInterval(showAges, 1000);
pollStatus();
setInterval(loadPower, kPowerEveryMs);
every(kFilesEveryMs, loadFiles);
loadPictures();
setInterval(loadPictures, kPicturesEveryMs);
