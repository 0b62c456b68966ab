// The text of the 3-D view page: markup, style and the plain WebGL viewer that draws the map data
// written between HTML_VIEW_PAGE_BODY and HTML_VIEW_PAGE_TAIL.
#include "views/html_view.h"

// Supplies a web page in three pieces that a writer joins in order, putting the title after the
// first and the JSON data after the second. On load the script parses that data once, turns faces,
// portals, entities and the leak trace into GPU buffers with one shared vertex layout, and takes
// bounds that set the camera's start, speeds and clip planes. Input handlers then change one
// camera object and ask for a frame; redraw folds several requests into one, while movement keys
// held in fly mode run a render loop of their own. Each frame rebuilds the transform from the
// camera and reads the checkboxes afresh, so neither needs further syncing.
const char HTML_VIEW_PAGE_HEAD[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)PAGE";

// Starts right behind the title text, which the browser reads as HTML, so markup characters in it
// must already be escaped. It ends inside an open script element whose JSON type keeps the browser
// from running the content; the viewer fetches it as text through the id map-data. The data
// written next must therefore be one valid JSON value and must not contain a closing script tag,
// even within a string, because the HTML parser would end the element there. The script finds the
// other elements by id too, so an id renamed here must also be renamed in HTML_VIEW_PAGE_TAIL.
const char HTML_VIEW_PAGE_BODY[] = R"PAGE( - compiled map view</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #1c1f24;
  font: 13px/1.4 sans-serif; color: #e6e6e6; }
canvas { display: block; width: 100%; height: 100%; outline: none; }
#panel { position: absolute; top: 8px; left: 8px; padding: 8px 12px; border-radius: 6px;
  background: rgba(16, 18, 22, 0.82); user-select: none; }
#panel b { font-size: 14px; }
#panel label { display: block; margin: 2px 0; }
#panel .inline { display: inline; margin-right: 8px; }
#panel .off { color: #7a7f87; }
#stats { color: #aab0b8; margin-bottom: 4px; }
#help { position: absolute; bottom: 8px; left: 8px; padding: 4px 10px; border-radius: 6px;
  background: rgba(16, 18, 22, 0.7); color: #aab0b8; user-select: none; }
#message { position: absolute; top: 40%; width: 100%; text-align: center; font-size: 16px; }
#trace-steps button { font: inherit; padding: 0 6px; }
#trace-step { display: block; color: #aab0b8; max-width: 260px; }
</style>
</head>
<body>
<canvas id="view" tabindex="0"></canvas>
<div id="panel">
  <b id="map-name"></b>
  <div id="stats"></div>
  <label id="models-row"><input type="checkbox" id="show-models" checked> brush-entity models</label>
  <label id="portals-row"><input type="checkbox" id="show-portals" checked> portals</label>
  <label id="leak-row"><input type="checkbox" id="show-leak" checked> leak trace</label>
  <div id="trace-steps">along the trace:
    <button id="trace-previous" title="the point before (P)">&lsaquo;</button>
    <button id="trace-next" title="the next point (N)">&rsaquo;</button>
    <span id="trace-step">from the void to the entity, looking at the next point</span>
  </div>
  <label><input type="checkbox" id="show-entities" checked> point entities</label>
  <div>camera:
    <label class="inline"><input type="radio" name="camera" id="camera-orbit" checked> orbit</label>
    <label class="inline"><input type="radio" name="camera" id="camera-fly"> fly</label>
  </div>
</div>
<div id="help">orbit: drag to turn, wheel to zoom, right-drag or shift-drag to pan &middot;
fly: drag to look, W A S D to move, Q E down and up, shift for speed &middot;
F switches the camera &middot; R resets the view &middot; N P step along the leak trace</div>
<div id="message"></div>
<script id="map-data" type="application/json">)PAGE";

// Must follow the JSON directly, since its first tag closes the data element. Face lists are flat
// runs of plane, corner count and vertex indices: 4, 3, 7, 8, 9 is a triangle on plane 4, and the
// next face starts 2 + 3 entries on. A fan gives count - 2 triangles, so a quad uploads 6 vertices
// of 6 floats, matching the 24-byte stride in bind. Switching between orbit and fly turns yaw by
// half a circle and negates pitch, because orbit's direction points from target to eye and fly's
// points ahead. resetCamera must precede the first render: distance starts at 0, which puts the
// eye on its target.
const char HTML_VIEW_PAGE_TAIL[] = R"PAGE(</script>
<script>
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("map-data").textContent);
  const canvas = document.getElementById("view");
  const byId = (id) => document.getElementById(id);

  function fail(text) {
    byId("message").textContent = text;
    console.error(text);
  }

  const gl = canvas.getContext("webgl", { antialias: true });
  if (!gl) {
    fail("This browser offers no WebGL, which the view needs.");
    return;
  }

  // ---- geometry ---------------------------------------------------------------------------
  const V = data.vertices;
  const N = data.normals;
  const LIGHT = normalize([0.35, 0.55, 0.76]);

  function normalize(v) {
    const l = Math.hypot(v[0], v[1], v[2]) || 1;
    return [v[0] / l, v[1] / l, v[2] / l];
  }

  // Flat shade of a face from its plane: light from above one side, a hue that differs from
  // plane to plane so that neighbouring planes stand apart, brush entities warmer.
  function planeColour(plane, world) {
    const n = [N[plane * 3], N[plane * 3 + 1], N[plane * 3 + 2]];
    const d = n[0] * LIGHT[0] + n[1] * LIGHT[1] + n[2] * LIGHT[2];
    const light = 0.42 + 0.5 * Math.max(d, 0) + 0.12 * Math.max(-d, 0);
    const hue = ((plane >> 1) * 0.618034) % 1;
    const tint = world ? 0.12 : 0.3;
    const base = world ? [0.78, 0.8, 0.84] : [0.95, 0.65, 0.35];
    return [0, 1, 2].map((k) => {
      const wave = 0.5 + 0.5 * Math.cos(2 * Math.PI * (hue - k / 3));
      return Math.min(1, light * (base[k] * (1 - tint) + wave * tint));
    });
  }

  // Triangles (fans over each convex face) and outline segments of a list of faces.
  function faceMesh(list, world) {
    const tri = [];
    const lines = [];
    for (let i = 0; i < list.length; ) {
      const plane = list[i];
      const count = list[i + 1];
      const corners = list.slice(i + 2, i + 2 + count);
      i += 2 + count;
      const c = planeColour(plane, world);
      const p = (k) => [V[corners[k] * 3], V[corners[k] * 3 + 1], V[corners[k] * 3 + 2]];
      for (let k = 1; k + 1 < count; k++) {
        for (const q of [p(0), p(k), p(k + 1)]) tri.push(q[0], q[1], q[2], c[0], c[1], c[2]);
      }
      for (let k = 0; k < count; k++) {
        const a = p(k);
        const b = p((k + 1) % count);
        lines.push(a[0], a[1], a[2], c[0] * 0.55, c[1] * 0.55, c[2] * 0.55);
        lines.push(b[0], b[1], b[2], c[0] * 0.55, c[1] * 0.55, c[2] * 0.55);
      }
    }
    return { tri: upload(tri), lines: upload(lines) };
  }

  function portalMesh(portals) {
    const tri = [];
    const lines = [];
    const fill = [0.25, 0.8, 1.0];
    for (const portal of portals) {
      const count = (portal.length - 2) / 3;
      const p = (k) => [portal[2 + k * 3], portal[3 + k * 3], portal[4 + k * 3]];
      for (let k = 1; k + 1 < count; k++) {
        for (const q of [p(0), p(k), p(k + 1)]) tri.push(q[0], q[1], q[2], fill[0], fill[1], fill[2]);
      }
      for (let k = 0; k < count; k++) {
        const a = p(k);
        const b = p((k + 1) % count);
        lines.push(a[0], a[1], a[2], 0.5, 0.95, 1.0, b[0], b[1], b[2], 0.5, 0.95, 1.0);
      }
    }
    return { tri: upload(tri), lines: upload(lines) };
  }

  function entityColour(classname) {
    if (classname.startsWith("info_player")) return [0.2, 0.85, 0.3];
    if (classname.startsWith("light")) return [1.0, 0.85, 0.2];
    return [0.35, 0.6, 1.0];
  }

  function upload(values) {
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(values), gl.STATIC_DRAW);
    return { buffer: buffer, count: values.length / 6 };
  }

  // ---- shaders ----------------------------------------------------------------------------
  function shader(type, text) {
    const s = gl.createShader(type);
    gl.shaderSource(s, text);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
    return s;
  }
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER,
    "attribute vec3 position; attribute vec3 colour; uniform mat4 transform;" +
    "uniform float point_size; varying vec3 v_colour;" +
    "void main() { gl_Position = transform * vec4(position, 1.0);" +
    " gl_PointSize = point_size; v_colour = colour; }"));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
    "precision mediump float; varying vec3 v_colour; uniform float alpha;" +
    "void main() { gl_FragColor = vec4(v_colour, alpha); }"));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  gl.useProgram(program);
  const at = { position: gl.getAttribLocation(program, "position"),
               colour: gl.getAttribLocation(program, "colour") };
  const un = { transform: gl.getUniformLocation(program, "transform"),
               point_size: gl.getUniformLocation(program, "point_size"),
               alpha: gl.getUniformLocation(program, "alpha") };
  gl.enableVertexAttribArray(at.position);
  gl.enableVertexAttribArray(at.colour);

  // ---- scene ------------------------------------------------------------------------------
  const world = [];
  const submodels = [];
  let faceCount = 0;
  for (const model of data.models) {
    faceCount += countFaces(model.faces);
    (model.model === 0 ? world : submodels).push(faceMesh(model.faces, model.model === 0));
  }
  function countFaces(list) {
    let n = 0;
    for (let i = 0; i < list.length; i += 2 + list[i + 1]) n++;
    return n;
  }
  const portals = data.portals ? portalMesh(data.portals) : null;
  let trace = null;
  let traceEnds = null;
  if (data.trace && data.trace.length >= 3) {
    const t = [];
    for (let i = 0; i < data.trace.length; i += 3) t.push(data.trace[i], data.trace[i + 1], data.trace[i + 2], 1, 0.15, 0.15);
    trace = upload(t);
    const e = data.trace.length - 3;
    const ends = [data.trace[0], data.trace[1], data.trace[2], 1, 0.5, 0.1,
                  data.trace[e], data.trace[e + 1], data.trace[e + 2], 1, 1, 1];
    // The last point the world's brushes enclose: the hole is between it and the void.
    if (data.trace_exit) ends.push(data.trace_exit[0], data.trace_exit[1], data.trace_exit[2], 1, 0.62, 0.1);
    traceEnds = upload(ends);
  }
  const entityValues = [];
  for (const entity of data.entities) {
    const c = entityColour(entity[1]);
    entityValues.push(entity[2], entity[3], entity[4], c[0], c[1], c[2]);
  }
  const entities = upload(entityValues);

  // Bounds of everything drawn, for the first view and the camera's speeds.
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  function include(x, y, z) {
    const p = [x, y, z];
    for (let k = 0; k < 3; k++) { lo[k] = Math.min(lo[k], p[k]); hi[k] = Math.max(hi[k], p[k]); }
  }
  for (const model of data.models) {
    const list = model.faces;
    for (let i = 0; i < list.length; i += 2 + list[i + 1]) {
      for (let k = 0; k < list[i + 1]; k++) {
        const v = list[i + 2 + k] * 3;
        include(V[v], V[v + 1], V[v + 2]);
      }
    }
  }
  for (const entity of data.entities) include(entity[2], entity[3], entity[4]);
  if (data.trace) for (let i = 0; i + 2 < data.trace.length; i += 3) include(data.trace[i], data.trace[i + 1], data.trace[i + 2]);
  if (!(lo[0] <= hi[0])) { lo.fill(-64); hi.fill(64); }
  const centre = [0, 1, 2].map((k) => (lo[k] + hi[k]) / 2);
  const extent = Math.max(64, Math.hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]));

  byId("map-name").textContent = data.name;
  const count = (n, one, many) => n + " " + (n === 1 ? one : many);
  byId("stats").textContent = count(faceCount, "face", "faces") + ", " +
    count(data.models.length, "model", "models") + ", " +
    count(data.entities.length, "point entity", "point entities") +
    (data.portals ? ", " + count(data.portals.length, "portal", "portals") : "") +
    (data.trace ? ", leak trace of " + count(data.trace.length / 3, "point", "points") : "");
  function available(row, box, present) {
    if (!present) { byId(row).classList.add("off"); byId(box).checked = false; byId(box).disabled = true; }
  }
  available("models-row", "show-models", submodels.length > 0);
  available("portals-row", "show-portals", portals !== null && data.portals.length > 0);
  available("leak-row", "show-leak", trace !== null);
  if (trace === null) {
    byId("trace-steps").classList.add("off");
    byId("trace-previous").disabled = true;
    byId("trace-next").disabled = true;
  }

  // ---- camera -----------------------------------------------------------------------------
  const camera = { mode: "orbit", target: centre.slice(), yaw: 0, pitch: 0, distance: 0, eye: [0, 0, 0] };
  function resetCamera() {
    camera.target = centre.slice();
    camera.yaw = -Math.PI / 3;
    camera.pitch = 0.75;
    camera.distance = extent * 1.05;
    if (camera.mode === "fly") { camera.eye = orbitEye(); camera.yaw += Math.PI; camera.pitch = -camera.pitch; }
  }
  function direction(yaw, pitch) {
    return [Math.cos(pitch) * Math.cos(yaw), Math.cos(pitch) * Math.sin(yaw), Math.sin(pitch)];
  }
  function orbitEye() {
    const d = direction(camera.yaw, camera.pitch);
    return [0, 1, 2].map((k) => camera.target[k] + d[k] * camera.distance);
  }
  function setMode(mode) {
    if (mode === camera.mode) return;
    if (mode === "fly") {
      camera.eye = orbitEye();
      camera.yaw += Math.PI;
      camera.pitch = -camera.pitch;
    } else {
      const d = direction(camera.yaw, camera.pitch);
      camera.target = [0, 1, 2].map((k) => camera.eye[k] + d[k] * camera.distance);
      camera.yaw -= Math.PI;
      camera.pitch = -camera.pitch;
    }
    camera.mode = mode;
    byId(mode === "fly" ? "camera-fly" : "camera-orbit").checked = true;
    redraw();
  }
  const LIMIT = Math.PI / 2 - 0.01;
  function clampPitch() { camera.pitch = Math.max(-LIMIT, Math.min(LIMIT, camera.pitch)); }

  // ---- steps along the leak trace -----------------------------------------------------------
  // The fly camera stands on one trace point after another, from the void to the entity, and
  // looks at the next one (at the last, on along the last step), so the hole comes into view.
  let traceStep = -1;
  const tracePoint = (k) => [data.trace[k * 3], data.trace[k * 3 + 1], data.trace[k * 3 + 2]];
  function stepAlongTrace(delta) {
    if (trace === null) return;
    const points = data.trace.length / 3;
    traceStep = Math.max(0, Math.min(points - 1, traceStep < 0 ? 0 : traceStep + delta));
    const here = tracePoint(traceStep);
    let from = here;
    let to = here;
    if (traceStep + 1 < points) to = tracePoint(traceStep + 1);
    else if (traceStep > 0) from = tracePoint(traceStep - 1);
    const look = [to[0] - from[0], to[1] - from[1], to[2] - from[2]];
    setMode("fly");
    camera.eye = here.slice();
    if (Math.hypot(look[0], look[1], look[2]) > 0) {
      camera.yaw = Math.atan2(look[1], look[0]);
      camera.pitch = Math.atan2(look[2], Math.hypot(look[0], look[1]));
      clampPitch();
    }
    const shown = (p) => p.map((v) => Math.round(v * 10) / 10).join(" ");
    let text = "point " + (traceStep + 1) + " of " + points + " at " + shown(here);
    if (traceStep === 0) text += " (the void)";
    if (traceStep === points - 1) text += " (the entity)";
    const exit = data.trace_exit;
    if (exit && exit[3] === points - 1 && traceStep === exit[3]) {
      text += ": the entity lies outside the world's brushes";
    } else if (exit && traceStep === exit[3]) {
      text += "; the hole is ahead, before the next point, where the trace enters the world's brushes";
    }
    byId("trace-step").textContent = text;
    const root = document.documentElement;
    root.setAttribute("data-trace-step", String(traceStep));
    root.setAttribute("data-trace-camera", [camera.eye.join(" "), camera.yaw, camera.pitch].join(" "));
    redraw();
  }

  // ---- matrices (column-major) ------------------------------------------------------------
  function multiply(a, b) {
    const m = new Float32Array(16);
    for (let c = 0; c < 4; c++) for (let r = 0; r < 4; r++) {
      let s = 0;
      for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
      m[c * 4 + r] = s;
    }
    return m;
  }
  function perspective(fov, aspect, near, far) {
    const f = 1 / Math.tan(fov / 2);
    return new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1,
                             0, 0, 2 * far * near / (near - far), 0]);
  }
  function lookAt(eye, target) {
    const f = normalize([target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]]);
    const s = normalize([f[1], -f[0], 0]);  // f x up, with z up
    const u = [s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]];
    const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return new Float32Array([s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                             -dot(s, eye), -dot(u, eye), dot(f, eye), 1]);
  }
  function viewTransform() {
    const aspect = canvas.width / Math.max(1, canvas.height);
    const projection = perspective(Math.PI / 3, aspect, Math.max(0.5, extent / 4000), extent * 8);
    let view;
    if (camera.mode === "orbit") {
      view = lookAt(orbitEye(), camera.target);
    } else {
      const d = direction(camera.yaw, camera.pitch);
      view = lookAt(camera.eye, [camera.eye[0] + d[0], camera.eye[1] + d[1], camera.eye[2] + d[2]]);
    }
    return multiply(projection, view);
  }

  // ---- drawing ----------------------------------------------------------------------------
  function bind(mesh) {
    gl.bindBuffer(gl.ARRAY_BUFFER, mesh.buffer);
    gl.vertexAttribPointer(at.position, 3, gl.FLOAT, false, 24, 0);
    gl.vertexAttribPointer(at.colour, 3, gl.FLOAT, false, 24, 12);
  }
  function draw(mesh, mode, alpha, size) {
    if (!mesh || mesh.count === 0) return;
    bind(mesh);
    gl.uniform1f(un.alpha, alpha);
    gl.uniform1f(un.point_size, size || 1);
    gl.drawArrays(mode, 0, mesh.count);
  }
  let frames = 0;
  function render() {
    const width = Math.max(1, Math.floor(canvas.clientWidth * (window.devicePixelRatio || 1)));
    const height = Math.max(1, Math.floor(canvas.clientHeight * (window.devicePixelRatio || 1)));
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0.11, 0.12, 0.14, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.uniformMatrix4fv(un.transform, false, viewTransform());
    gl.enable(gl.DEPTH_TEST);
    gl.disable(gl.BLEND);
    gl.depthMask(true);
    // Faces are seen from their front only (their corners run clockwise from there), so from
    // outside a sealed map one looks into its rooms. Faces sit slightly behind their outlines.
    gl.enable(gl.CULL_FACE);
    gl.frontFace(gl.CW);
    gl.cullFace(gl.BACK);
    gl.enable(gl.POLYGON_OFFSET_FILL);
    gl.polygonOffset(1, 1);
    const models = byId("show-models").checked;
    for (const mesh of world) draw(mesh.tri, gl.TRIANGLES, 1);
    if (models) for (const mesh of submodels) draw(mesh.tri, gl.TRIANGLES, 1);
    gl.disable(gl.POLYGON_OFFSET_FILL);
    gl.disable(gl.CULL_FACE);
    for (const mesh of world) draw(mesh.lines, gl.LINES, 1);
    if (models) for (const mesh of submodels) draw(mesh.lines, gl.LINES, 1);
    if (byId("show-entities").checked) draw(entities, gl.POINTS, 1, 7);
    if (portals && byId("show-portals").checked) {
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      gl.depthMask(false);
      draw(portals.tri, gl.TRIANGLES, 0.22);
      draw(portals.lines, gl.LINES, 0.9);
      gl.depthMask(true);
      gl.disable(gl.BLEND);
    }
    if (trace && byId("show-leak").checked) {
      // The trace shows through walls: it is there to be found.
      gl.disable(gl.DEPTH_TEST);
      draw(trace, gl.LINE_STRIP, 1);
      draw(traceEnds, gl.POINTS, 1, 11);
      gl.enable(gl.DEPTH_TEST);
    }
    frames++;
    document.documentElement.setAttribute("data-frames", String(frames));
  }
  let pending = false;
  function redraw() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; render(); });
  }

  // ---- input ------------------------------------------------------------------------------
  const keys = new Set();
  let drag = null;
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());
  canvas.addEventListener("pointerdown", (e) => {
    drag = { x: e.clientX, y: e.clientY, pan: e.button === 2 || e.shiftKey };
    canvas.setPointerCapture(e.pointerId);
    canvas.focus();
  });
  canvas.addEventListener("pointerup", () => { drag = null; });
  canvas.addEventListener("pointermove", (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (camera.mode === "orbit" && drag.pan) {
      const scale = camera.distance / Math.max(1, canvas.clientHeight);
      const side = [Math.sin(camera.yaw), -Math.cos(camera.yaw), 0];
      const up = direction(camera.yaw, camera.pitch + Math.PI / 2);
      for (let k = 0; k < 3; k++) camera.target[k] += (dx * side[k] + dy * up[k]) * scale;
    } else {
      camera.yaw -= dx * 0.006;
      camera.pitch += (camera.mode === "orbit" ? 1 : -1) * dy * 0.006;
      clampPitch();
    }
    redraw();
  });
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    const step = e.deltaY > 0 ? 1.12 : 1 / 1.12;
    if (camera.mode === "orbit") {
      camera.distance = Math.max(extent / 500, Math.min(extent * 6, camera.distance * step));
    } else {
      const d = direction(camera.yaw, camera.pitch);
      const move = (e.deltaY > 0 ? -1 : 1) * extent / 40;
      for (let k = 0; k < 3; k++) camera.eye[k] += d[k] * move;
    }
    redraw();
  }, { passive: false });

  const MOVES = { KeyW: [1, 0, 0], ArrowUp: [1, 0, 0], KeyS: [-1, 0, 0], ArrowDown: [-1, 0, 0],
                  KeyA: [0, 1, 0], ArrowLeft: [0, 1, 0], KeyD: [0, -1, 0], ArrowRight: [0, -1, 0],
                  KeyQ: [0, 0, -1], KeyE: [0, 0, 1] };
  let last = 0;
  function fly(time) {
    if (camera.mode !== "fly" || ![...keys].some((k) => k in MOVES)) { last = 0; return; }
    const dt = last ? Math.min(0.1, (time - last) / 1000) : 0;
    last = time;
    const speed = extent * 0.25 * (keys.has("ShiftLeft") || keys.has("ShiftRight") ? 4 : 1) * dt;
    const forward = direction(camera.yaw, camera.pitch);
    const left = [-Math.sin(camera.yaw), Math.cos(camera.yaw), 0];
    for (const key of keys) {
      const m = MOVES[key];
      if (!m) continue;
      for (let k = 0; k < 3; k++) camera.eye[k] += (m[0] * forward[k] + m[1] * left[k] + (k === 2 ? m[2] : 0)) * speed;
    }
    render();
    requestAnimationFrame(fly);
  }
  window.addEventListener("keydown", (e) => {
    if (e.code === "KeyF") { setMode(camera.mode === "orbit" ? "fly" : "orbit"); return; }
    if (e.code === "KeyR") { resetCamera(); redraw(); return; }
    if (e.code === "KeyN") { stepAlongTrace(1); return; }
    if (e.code === "KeyP") { stepAlongTrace(-1); return; }
    if (!(e.code in MOVES) && !e.code.startsWith("Shift")) return;
    if (e.code in MOVES) e.preventDefault();
    const idle = ![...keys].some((k) => k in MOVES);
    keys.add(e.code);
    if (idle && camera.mode === "fly") requestAnimationFrame(fly);
  });
  window.addEventListener("keyup", (e) => { keys.delete(e.code); });
  window.addEventListener("blur", () => keys.clear());
  window.addEventListener("resize", redraw);
  for (const id of ["show-models", "show-portals", "show-leak", "show-entities"]) byId(id).addEventListener("change", redraw);
  byId("camera-orbit").addEventListener("change", () => setMode("orbit"));
  byId("camera-fly").addEventListener("change", () => setMode("fly"));
  byId("trace-next").addEventListener("click", () => stepAlongTrace(1));
  byId("trace-previous").addEventListener("click", () => stepAlongTrace(-1));

  resetCamera();
  render();
})();
</script>
</body>
</html>
)PAGE";
