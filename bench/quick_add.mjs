// The new-task row reads its text again on every keystroke: the time parseQuickAdd takes over
// each prefix of a set of phrases, as typed one character at a time. Pure Node, no program.
// Run alone with `node bench/quick_add.mjs`; bench/run.mjs reports it with the other figures.
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { today } from '../page/src/calendar.js';
import { parseQuickAdd } from '../page/src/quick_add.js';

const PHRASES = [
  '明天下午3点半 交报告', '每周一三五 晚上8点 跑步', '下个月1号 交房租', '周报', '学3D建模 第2章',
  '订单 20261225001 退货', '给 13812345678 回电话', 'every monday 9am standup with the team',
  'buy sunflower seeds at the market', 'rent every month on the 15th', '2027-01-05 续费 at 15:00',
  '读《1984》 这周五之前读完最后三章，写一页笔记，周日晚上讨论',
];
const ROUNDS = 20;

/** Microseconds per keystroke: one parse of each prefix of each phrase, ROUNDS times over. */
export function quickAddKeystrokes() {
  const day = today();
  for (const phrase of PHRASES) parseQuickAdd(phrase, day); // warm up the regular expressions
  const times = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const phrase of PHRASES) {
      for (let end = 1; end <= phrase.length; end++) {
        const text = phrase.slice(0, end);
        const start = performance.now();
        parseQuickAdd(text, day);
        times.push((performance.now() - start) * 1000);
      }
    }
  }
  return times;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const times = quickAddKeystrokes().sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`quick-add parse per keystroke: ${times.length} keystrokes, p50 ${at(0.5).toFixed(1)} µs, p90 ${at(0.9).toFixed(1)} µs`);
}
