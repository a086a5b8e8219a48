// The line icons only the file panel draws, in the frame's icon style.

const PATHS = {
  file: (
    <>
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M14 3v4h4" />
    </>
  ),
  folder: <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4l2 2.5h9A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />,
  upload: <path d="M12 16V4M7 9l5-5 5 5M4 15v4h16v-4" />,
  uploadFolder: (
    <>
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4l2 2.5h9A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />
      <path d="M12 17v-6M9.5 13.5 12 11l2.5 2.5" />
    </>
  ),
  download: <path d="M12 4v12M7 11l5 5 5-5M4 15v4h16v-4" />,
  rename: <path d="M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4" />,
  newFile: (
    <>
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M12 11v6M9 14h6" />
    </>
  ),
  newFolder: (
    <>
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4l2 2.5h9A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />
      <path d="M12 11v6M9 14h6" />
    </>
  ),
  up: <path d="M12 19V5M6 11l6-6 6 6" />,
  home: <path d="M4 11l8-7 8 7M6 9.5V20h12V9.5" />,
  crosshair: (
    <>
      <circle cx="12" cy="12" r="7" />
      <path d="M12 2v5M12 17v5M2 12h5M17 12h5" />
    </>
  ),
  follow: <path d="M5 12h10M11 7l5 5-5 5M19 5v14" />,
  trash: <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" />,
};

export type FileIconName = keyof typeof PATHS;

export function FileIcon({ name, size = 15, className }: { name: FileIconName; size?: number; className?: string }) {
  return (
    <svg className={className ? `icon ${className}` : 'icon'} width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {PATHS[name]}
    </svg>
  );
}
