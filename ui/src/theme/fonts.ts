// The two monospaced Chinese fonts that ship with the page. The build lists their faces
// (a Latin face and Chinese slices, each for its unicode range) in fonts/manifest.json.
// A registered face costs nothing until text needs one of its characters, and it loads
// with `swap`: the first screen never waits for it.

export const BUNDLED_FAMILIES = ['Vorpex Mono KuaiLe', 'Vorpex Mono XiaoWei'] as const;

const FONT_FOLDER = './fonts/';

interface FontManifest {
  families: { family: string; faces: { file: string; unicodeRange: string }[] }[];
}

export function usesBundledFont(list: string): boolean {
  return BUNDLED_FAMILIES.some((family) => list.includes(family));
}

// Whether the page has faces of the family, loaded or not.
export function isRegistered(family: string): boolean {
  for (const face of document.fonts) if (face.family.replace(/^["']|["']$/g, '') === family) return true;
  return false;
}

// A page built without the fonts, or a manifest that cannot be read, keeps the
// fallbacks of every font list.
export async function registerBundledFonts(): Promise<void> {
  let manifest: FontManifest;
  try {
    const response = await fetch(`${FONT_FOLDER}manifest.json`);
    if (!response.ok) return;
    manifest = (await response.json()) as FontManifest;
  } catch {
    return;
  }
  for (const { family, faces } of manifest.families) {
    for (const face of faces) {
      const source = `url("${FONT_FOLDER}${face.file}") format("woff2")`;
      document.fonts.add(new FontFace(family, source, { display: 'swap', unicodeRange: face.unicodeRange }));
    }
  }
}
