// Counts its launches in local storage and reports them with the token and the back
// end's version (also shown, for screenshots of the window), records the
// window's drag events it receives into the "test.drags" setting once a drop came, and
// runs the page-side actions the test asks for through the "test.action" setting.
const token = new URLSearchParams(location.hash.slice(1)).get('token');

async function ipc(cmd, args) {
  const response = await fetch(`/ipc/${cmd}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return response.json();
}

const launches = Number(localStorage.getItem('vorpex.test.launches') ?? '0') + 1;
localStorage.setItem('vorpex.test.launches', String(launches));
const { version } = await ipc('app_info', {});
document.querySelector('p').textContent = `Vorpex ${version} · launch ${launches}`;
await ipc('set_setting', { key: 'test.page', value: JSON.stringify({ token, launches, version, origin: location.origin }) });

const drags = [];
const socket = new WebSocket(`ws://${location.host}/ws`);
socket.onopen = () => socket.send(JSON.stringify({ op: 'hello', token }));
socket.onmessage = (message) => {
  if (typeof message.data !== 'string') return;
  const { event, payload } = JSON.parse(message.data);
  if (!event?.startsWith('window://drag-')) return;
  drags.push({ event, x: payload.x, y: payload.y, paths: payload.paths?.length });
  if (event === 'window://drag-drop') {
    const last = payload.paths.at(-1);
    void ipc('set_setting', { key: 'test.drags', value: JSON.stringify({ drags, last }) });
  }
};

for (;;) {
  await new Promise((resolve) => setTimeout(resolve, 100));
  const action = await ipc('get_setting', { key: 'test.action' });
  if (action !== 'confirm') continue;
  await ipc('delete_setting', { key: 'test.action' });
  const answer = window.confirm('继续吗？');
  await ipc('set_setting', { key: 'test.answer', value: String(answer) });
}
