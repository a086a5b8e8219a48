// Puts the script of a second build entry in the page's head just before the main script:
// module scripts run in document order, and this one is small enough to run while the main
// one is still loading.

import type { Plugin } from 'vite';

const MODULE_SCRIPT = '<script type="module"';

// `name` is the entry's key in the build's inputs; `source` is its path for the dev server.
export function bootFirst(name: string, source: string): Plugin {
  return {
    name: 'vorpex-boot-first',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        let src = `/${source}`;
        if (context.bundle) {
          const chunk = Object.values(context.bundle).find(
            (output) => output.type === 'chunk' && output.isEntry && output.name === name,
          );
          if (!chunk) throw new Error(`bootFirst: the build has no entry ${name}`);
          src = `./${chunk.fileName}`;
        }
        const at = html.indexOf(MODULE_SCRIPT);
        if (at < 0) throw new Error('bootFirst: the page has no module script');
        return `${html.slice(0, at)}${MODULE_SCRIPT} crossorigin src="${src}"></script>\n    ${html.slice(at)}`;
      },
    },
  };
}
