// How an update failure is shown: its kind picks a title and advice, its message is the
// detail. The update commands reject with {kind, message}; anything else is `unknown`.

import { errorText } from '../ipc/errors';
import type { UpdateFailure, UpdateKind } from './types';

export const FAILURE_TEXT: Record<UpdateKind, { title: string; advice: string }> = {
  timeout: {
    title: '检查更新超时',
    advice: '更新源响应太慢。确认服务器可访问后重试；如果系统开了代理，检查代理设置是否放行该地址。',
  },
  unreachable: {
    title: '无法连接更新源',
    advice: '检查网络连通性和更新源地址（地址写在安装包里，设置界面改不了）。服务器未监听对应端口时也会落到这里。',
  },
  blocked: {
    title: '连接被拦截',
    advice: 'TLS 握手或证书校验没有通过，常见于防火墙、代理或公司网络拦截。换一个网络重试，或联系网络管理员放行。',
  },
  http: {
    title: '更新源返回异常状态',
    advice: '服务器返回了非 2xx（常见 404/403/5xx），或返回的不是版本清单。确认 latest.json 的路径和静态文件服务配置。',
  },
  json: {
    title: '更新信息格式不对',
    advice: '返回内容不是合法 JSON，或缺少 version / platforms 字段。检查 latest.json 内容，并确认服务器返回的 Content-Type 是 application/json。',
  },
  signature: {
    title: '安装包签名校验失败',
    advice: '安装包签名与内置公钥不匹配。确认用同一把私钥签名，且 latest.json 里的 signature 是本次生成 .sig 文件的全文（不要截断或换行）。',
  },
  insecure: {
    title: '更新源协议不被允许',
    advice: '当前构建只接受 https 更新源，且更新源需要有效的证书。若确实要用不安全的传输，只能在构建时明确开启，这会降低安全性。',
  },
  target: {
    title: '缺少当前平台的更新条目',
    advice: 'latest.json 里没有 linux-x86_64 条目，或该条目缺少 signature / url。补齐后重试。',
  },
  uptodate: { title: '当前已是最新版本', advice: '不需要更新。' },
  network: { title: '网络请求失败', advice: '检查网络与更新源状态后重试。' },
  unknown: { title: '检查更新失败', advice: '可稍后重试；如果持续失败，请根据下面的错误信息排查更新源。' },
};

function isKind(value: unknown): value is UpdateKind {
  return typeof value === 'string' && Object.hasOwn(FAILURE_TEXT, value);
}

export function toFailure(error: unknown): UpdateFailure {
  if (typeof error === 'object' && error !== null && 'kind' in error && 'message' in error) {
    const { kind, message } = error as { kind: unknown; message: unknown };
    if (typeof message === 'string') return { kind: isKind(kind) ? kind : 'unknown', message };
  }
  return { kind: 'unknown', message: errorText(error) };
}

export function failureText(failure: UpdateFailure): { title: string; advice: string } {
  return FAILURE_TEXT[failure.kind];
}
