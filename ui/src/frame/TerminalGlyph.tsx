// The product's mark: a terminal prompt ">_" drawn in the accent colour.

export function TerminalGlyph({ size = 48 }: { size?: number }) {
  return (
    <svg className="glyph" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect className="glyph-box" x="1" y="1" width="30" height="30" rx="7" />
      <path className="glyph-chevron" d="M9 10.5l5.5 5.5L9 21.5" />
      <path className="glyph-cursor" d="M16.5 21.5h7" />
    </svg>
  );
}
