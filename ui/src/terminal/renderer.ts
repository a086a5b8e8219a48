// Whether the accelerated renderer is worth its drawing context here. On a real GPU it draws
// the terminal several times faster than the widget's own DOM renderer; when WebGL runs on a
// software rasteriser (Chromium's SwiftShader, Mesa's llvmpipe, WebKitGTK without
// acceleration) it is several times slower, and the DOM renderer draws instead.

// Renderer names of the software rasterisers browsers fall back to.
const SOFTWARE = /swiftshader|llvmpipe|softpipe|lavapipe|software|basic render/i;

export function isSoftwareRenderer(name: string): boolean {
  return SOFTWARE.test(name);
}

// Asks the browser once per page: a context that would only be had with a major performance
// caveat is refused, and a context that is granted still names its rasteriser.
function probe(): boolean {
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl2', { failIfMajorPerformanceCaveat: true });
  if (!gl) return false;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
  // Browsers allow a page only a few contexts: this one is given back at once.
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return !isSoftwareRenderer(name);
}

let hardware: boolean | null = null;

export function hardwareWebgl(): boolean {
  hardware ??= probe();
  return hardware;
}
