// The "连接", "传输" and "状态栏" pages: a note, a few bound rows and the page reset.

import { pageKeys } from './draft';
import { Card, ResetButton } from './controls';
import { ChoiceRow, NumberRow, SwitchRow } from './rows';
import type { PageProps } from './types';

export function ConnectionPage(page: PageProps) {
  return (
    <>
      <p className="settings-note">
        建连超时与默认端口对<b>新建连接</b>生效，保存后不会改变当前会话； 自动重连开关对<b>已建立会话</b>的断线处理立即生效。
      </p>
      <Card title="连接参数">
        <NumberRow page={page} path="connection.timeoutSec" label="建连超时" note="超过该时间仍未握手成功则判定失败；新建连接时生效" min={5} max={120} unit="秒" />
        <SwitchRow page={page} path="connection.autoReconnect" label="断线自动重连" note="关闭后断线会直接进入断开状态" />
      </Card>
      <Card title="新建主机默认值">
        <NumberRow page={page} path="connection.defaultPort" label="默认端口" note="仅影响新建主机的初始端口，不修改已保存主机" min={1} max={65535} />
      </Card>
      <ResetButton onReset={() => page.reset(pageKeys('connection'))} />
    </>
  );
}

export function TransferPage(page: PageProps) {
  return (
    <>
      <p className="settings-note">覆盖策略同时作用于上传与下载，保存后立即生效。选择“跳过”时，目标已存在会在 传输提示里给出跳过原因，不会产生重复传输。</p>
      <Card title="覆盖策略">
        <ChoiceRow
          page={page}
          path="transfer.overwrite"
          label="目标已存在"
          note="覆盖采用临时文件 + 改名，失败不会破坏原文件"
          options={[
            ['overwrite', '直接覆盖'],
            ['skip', '跳过'],
          ]}
        />
      </Card>
      <ResetButton onReset={() => page.reset(pageKeys('transfer'))} />
    </>
  );
}

export function StatusPage(page: PageProps) {
  return (
    <>
      <p className="settings-note">状态栏右侧的连接状态、地址、会话数与终端参数始终显示；以下监控项可单独关闭。 关闭后对应轮询也会停止，不再占用远端资源。</p>
      <Card title="监控项">
        <SwitchRow page={page} path="status.net" label="网速" note="终端通道的上下行速率，每 2 秒采样" />
        <SwitchRow page={page} path="status.metrics" label="硬件指标" note="CPU、内存、负载、运行时长，约每 6 秒刷新" />
        <SwitchRow page={page} path="status.disk" label="挂载磁盘" note="当前目录所在挂载点的占用，每 60 秒刷新" />
      </Card>
      <ResetButton onReset={() => page.reset(pageKeys('status'))} />
    </>
  );
}
