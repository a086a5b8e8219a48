// Whether a real graphics processor draws the page. On a real GPU the terminal's accelerated
// renderer is several times faster than the widget's own DOM renderer and a blurred dialog
// backdrop costs nothing; when WebGL runs on a software rasteriser (Chromium's SwiftShader,
// Mesa's llvmpipe, WebKitGTK without acceleration) the accelerated renderer is several times
// slower, and a backdrop blur redone over the whole window at every keystroke in a dialog costs
// tens of milliseconds, so the page leaves both out there.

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

export function hardwareGraphics(): boolean {
  hardware ??= probe();
  return hardware;
}

// Marks the document for the stylesheet once the first screen has painted: starting a WebGL
// context takes longer than the first paint may.
export function markRenderingWhenIdle(): void {
  const mark = () => {
    document.documentElement.dataset.rendering = hardwareGraphics() ? 'gpu' : 'software';
  };
  // WebKit may lack requestIdleCallback.
  const idle = (window as Partial<Window>).requestIdleCallback;
  if (idle) window.requestIdleCallback(mark, { timeout: 2000 });
  else window.setTimeout(mark, 500);
}
