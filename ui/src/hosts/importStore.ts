// The import preview dialog's state: the parsed file it shows, or nothing.

import { create } from 'zustand';
import type { ImportPreview } from './types';

export const useImportPreview = create<{ preview: ImportPreview | null }>()(() => ({ preview: null }));

export function showImportPreview(preview: ImportPreview | null): void {
  useImportPreview.setState({ preview });
}
