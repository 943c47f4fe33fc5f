// setTimeout held by the test: timers set while it is held run only when
// the test moves the clock on. node:test's own mock timers do the same, but
// in node 20 a clearTimeout() of a timer set before (by undici or ws) upsets
// their queue, and a cleared timer of the client may run all the same; here
// such a handle goes to the real clearTimeout.
export function holdTimers() {
  const real = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
  const held = new Set();
  let now = 0;
  let made = 0;
  globalThis.setTimeout = (callback, ms = 0, ...args) => {
    const timer = {
      order: made++,
      at: now + Math.max(0, Number(ms) || 0),
      run: () => callback(...args),
      ref: () => timer,
      unref: () => timer,
      hasRef: () => false,
      refresh: () => timer,
    };
    held.add(timer);
    return timer;
  };
  globalThis.clearTimeout = (timer) => {
    if (!held.delete(timer)) real.clearTimeout(timer);
  };
  return {
    // Runs, in order, every timer due within ms from now.
    tick(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const timer of held) {
          if (timer.at <= end && (!next || timer.at < next.at || (timer.at === next.at && timer.order < next.order))) next = timer;
        }
        if (!next) break;
        held.delete(next);
        now = next.at;
        next.run();
      }
      now = end;
    },
    restore() {
      globalThis.setTimeout = real.setTimeout;
      globalThis.clearTimeout = real.clearTimeout;
    },
  };
}
