// The host library's own line icons, those the frame's set lacks, drawn on a 16-unit
// grid with the same stroke weight so they sit beside the frame's icons.

import type { ReactNode } from 'react';

function Glyph({ size = 15, children }: { size?: number; children: ReactNode }) {
  return (
    <svg className="icon" width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor"
      strokeWidth={1.25} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const ImportGlyph = () => (
  <Glyph><path d="M8 2.5v7M5 6.8 8 9.8l3-3" /><path d="M2.8 10.5v1.7c0 .7.6 1.3 1.3 1.3h7.8c.7 0 1.3-.6 1.3-1.3v-1.7" /></Glyph>
);
export const ExportGlyph = () => (
  <Glyph><path d="M8 9.8v-7M5 5.5 8 2.5l3 3" /><path d="M2.8 10.5v1.7c0 .7.6 1.3 1.3 1.3h7.8c.7 0 1.3-.6 1.3-1.3v-1.7" /></Glyph>
);
export const FolderPlusGlyph = () => (
  <Glyph><path d="M2.5 4.3c0-.7.6-1.3 1.3-1.3h2.5l1.4 1.5h4.5c.7 0 1.3.6 1.3 1.3v5.9c0 .7-.6 1.3-1.3 1.3H3.8c-.7 0-1.3-.6-1.3-1.3z" /><path d="M8 7v3.6M6.2 8.8h3.6" /></Glyph>
);
export const ChevronGlyph = () => (
  <Glyph size={12}><path d="m6 3.8 4.2 4.2L6 12.2" /></Glyph>
);
export const ClockGlyph = () => (
  <Glyph size={12}><circle cx="8" cy="8" r="5.6" /><path d="M8 5v3.2l2 1.3" /></Glyph>
);
export const KeyGlyph = () => (
  <Glyph size={12}><circle cx="5.5" cy="10.5" r="2.8" /><path d="m7.5 8.5 5.5-5.5M11 5l1.6 1.6M9.6 6.4l1.2 1.2" /></Glyph>
);
export const JumpGlyph = () => (
  <Glyph size={12}><path d="M3 12.5c0-4 2.5-6.5 7-6.5h3M10.5 3.5 13 6l-2.5 2.5" /></Glyph>
);
export const FileGlyph = () => (
  <Glyph><path d="M4 2.5h5l3 3v8H4z" /><path d="M9 2.5v3h3" /></Glyph>
);
export const CheckGlyph = () => (
  <Glyph size={12}><path d="m3.5 8.3 3 3 6-6.6" /></Glyph>
);
export const ChevronDownGlyph = () => (
  <Glyph size={12}><path d="m4 6 4 4 4-4" /></Glyph>
);
