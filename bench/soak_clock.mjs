// The soaked program's clock: libfaketime's, as an offset from the real clock read from a file.
// The program and its WebKit processes re-read the file at most once a second
// (FAKETIME_CACHE_DURATION), so every change here waits that long before it counts. The
// offset only ever grows: the program's time never runs backwards. Timers on the wall clock
// (the reminders' timerfd) are moved by libfaketime too: an absolute instant armed on the fake
// clock is turned into the real one at the time it is armed.
import { writeFileSync } from 'node:fs';
import { dayNumberOf } from '../page/src/calendar.js';
import { sleep } from '../tests/e2e/harness.mjs';
import { FAKETIME_LIB } from '../tests/e2e/page.mjs';

/** How long the processes may keep reading the offset they had. */
const CACHE_S = 1;

/** The clock in `file`, reading `startMs` now; nothing may run on it yet. */
export function fakeClock(file, startMs) {
  let offsetMs = startMs - Date.now();
  const write = () => writeFileSync(file, `${offsetMs >= 0 ? '+' : ''}${(offsetMs / 1000).toFixed(3)}\n`);
  write();
  const clock = {
    /** The environment that puts a program on this clock. */
    env: {
      LD_PRELOAD: FAKETIME_LIB,
      FAKETIME_TIMESTAMP_FILE: file,
      FAKETIME_CACHE_DURATION: String(CACHE_S),
      // Only the wall clock moves: the engines' timers and the processes' watchdogs run on the
      // monotonic clock, and a jump of hours there would fire them all at once.
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
    },
    get offsetMs() {
      return offsetMs;
    },
    /** The program's time now, in ms since the epoch. */
    now: () => Date.now() + offsetMs,
    /** The real instant at which the program's clock reads `fakeMs` (at the present offset). */
    realOf: (fakeMs) => fakeMs - offsetMs,
    /** The program's local day now, as the page numbers days. */
    today: () => dayNumberOf(new Date(clock.now())),
    /** The program's local time of day now, in ms after its midnight. */
    timeOfDay() {
      const d = new Date(clock.now());
      return clock.now() - new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    },
    /**
     * Moves the program's clock on to `fakeMs` (never back), and waits until every process
     * reads it.
     */
    async setTo(fakeMs) {
      const next = fakeMs - Date.now();
      if (next < offsetMs) throw new Error(`the clock would go back by ${offsetMs - next} ms`);
      offsetMs = next;
      write();
      await sleep(CACHE_S * 1000 + 300);
    },
  };
  return clock;
}

/** The local midnight that starts the day of `ms`. */
export function midnightOf(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** The local midnight that ends the day of `ms`. */
export function nextMidnight(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}
