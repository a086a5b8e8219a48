// The product's mark: a terminal prompt ">_" drawn in the accent colour.

export function TerminalGlyph({ size = 48, className }: { size?: number; className?: string }) {
  return (
    <svg className={className ? `glyph ${className}` : 'glyph'} width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect className="glyph-box" x="1" y="1" width="30" height="30" rx="8" />
      <path className="glyph-chevron" d="M9 10.5l5.5 5.5L9 21.5" />
      <path className="glyph-cursor" d="M16.5 21.5h7" />
    </svg>
  );
}

// The logo: the accent-coloured mark and the product's letters in the text colour.
export function Logo({ size = 20 }: { size?: number }) {
  return (
    <span className="logo">
      <TerminalGlyph size={size} />
      <span className="logo-text">Vorpex</span>
    </span>
  );
}
