// Whether the page is drawn without a real graphics processor. Effects that re-filter the whole
// window on every repaint (a blurred dialog backdrop while the user types in it) cost tens of
// milliseconds per frame on a software rasteriser, so the page leaves them out there.

const SOFTWARE_RENDERERS = /swiftshader|llvmpipe|softpipe|lavapipe|software|basic render driver/i;

export type Rendering = 'gpu' | 'software';

// The renderer string as WebGL reports it; no WebGL at all means nothing is accelerated.
export function classifyRenderer(renderer: string | null): Rendering {
  if (!renderer) return 'software';
  return SOFTWARE_RENDERERS.test(renderer) ? 'software' : 'gpu';
}

function webglRenderer(): string | null {
  const gl = document.createElement('canvas').getContext('webgl');
  if (!gl) return null;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return renderer;
}

let detected: Rendering | null = null;

export function pageRendering(): Rendering {
  detected ??= classifyRenderer(webglRenderer());
  return detected;
}

// Marks the document once the first screen has painted: starting a WebGL context takes
// longer than the first paint may.
export function markRenderingWhenIdle(): void {
  const mark = () => {
    document.documentElement.dataset.rendering = pageRendering();
  };
  // WebKit may lack requestIdleCallback.
  const idle = (window as Partial<Window>).requestIdleCallback;
  if (idle) window.requestIdleCallback(mark, { timeout: 2000 });
  else window.setTimeout(mark, 500);
}
