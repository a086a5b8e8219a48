// Catches a fatal rendering error and replaces the whole page with what went wrong and
// a way to start over.

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { TerminalGlyph } from '../frame/TerminalGlyph';

interface State {
  error: Error | null;
  stack: string;
}

export class CrashScreen extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null, stack: '' };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(_error: unknown, info: ErrorInfo): void {
    this.setState({ stack: info.componentStack ?? '' });
  }

  override render() {
    const { error, stack } = this.state;
    if (!error) return this.props.children;
    return (
      <main className="crash" role="alert">
        <TerminalGlyph size={48} />
        <h1 className="crash-title">界面出错了</h1>
        <p className="crash-message">{error.message}</p>
        {stack && <pre className="crash-stack">{stack.trim()}</pre>}
        <button type="button" className="button primary" onClick={() => location.reload()}>
          重新加载
        </button>
      </main>
    );
  }
}
