// Calendar arithmetic, run in several time zones: a day number names a date, so every row must
// hold in every zone, daylight-saving days included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as cal from '../../page/src/calendar.js';

const ZONES = [
  'UTC', 'Asia/Shanghai', 'America/Los_Angeles', 'Europe/Berlin', 'Pacific/Kiritimati',
  'Pacific/Pago_Pago', 'America/Santiago', // Santiago's clocks skip local midnight
];

const ymd = (date) => `${String(date.getFullYear()).padStart(4, '0')}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
const day = (y, m, d) => cal.dayNumberOf(cal.localDate(y, m - 1, d));

function inEveryZone(name, body) {
  test(name, () => {
    const saved = process.env.TZ;
    try {
      for (const zone of ZONES) {
        process.env.TZ = zone;
        body(zone);
      }
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
    }
  });
}

inEveryZone('day numbers name dates', (zone) => {
  const cases = [
    ['1970-01-01', 0], ['2024-03-01', 19783], ['2026-01-01', 20454], ['1969-12-31', -1],
    ['2000-02-29', 11016], ['2025-03-30', 20177], ['2025-10-26', 20387], ['2024-09-08', 19974],
    ['0099-01-01', -683368],
  ];
  for (const [date, n] of cases) {
    const [y, m, d] = date.split('-').map(Number);
    assert.equal(day(y, m, d), n, `${zone}: dayNumberOf ${date}`);
    assert.equal(ymd(cal.dateOfDay(n)), date, `${zone}: dateOfDay ${n}`);
  }
  // Round trips across a whole year, through both daylight-saving changes of any zone.
  for (let n = 20089; n < 20089 + 400; n++) {
    assert.equal(cal.dayNumberOf(cal.dateOfDay(n)), n, `${zone}: round trip ${n}`);
  }
  // A Date late in the evening or just after midnight still names its own calendar day.
  assert.equal(cal.dayNumberOf(new Date(2025, 2, 30, 23, 59)), 20177, `${zone}: late evening`);
  assert.equal(cal.dayNumberOf(new Date(2025, 2, 30, 0, 0, 1)), 20177, `${zone}: just after midnight`);
});

inEveryZone('weeks run Monday to Sunday; ISO week numbers', (zone) => {
  const cases = [
    // date, weekday index, Monday, Sunday, ISO week
    ['2025-01-01', 2, '2024-12-30', '2025-01-05', 1],
    ['2024-12-30', 0, '2024-12-30', '2025-01-05', 1],
    ['2021-01-01', 4, '2020-12-28', '2021-01-03', 53],
    ['2025-03-30', 6, '2025-03-24', '2025-03-30', 13], // a Sunday, Berlin's spring-forward day
    ['2025-10-26', 6, '2025-10-20', '2025-10-26', 43],
    ['2026-12-28', 0, '2026-12-28', '2027-01-03', 53],
    ['2027-01-03', 6, '2026-12-28', '2027-01-03', 53],
    ['2024-09-08', 6, '2024-09-02', '2024-09-08', 36],
  ];
  for (const [date, idx, monday, sunday, week] of cases) {
    const [y, m, d] = date.split('-').map(Number);
    const value = cal.localDate(y, m - 1, d);
    assert.equal(cal.weekdayIndex(value), idx, `${zone}: weekday of ${date}`);
    assert.equal(cal.weekdayOfDay(cal.dayNumberOf(value)), idx, `${zone}: weekday of day ${date}`);
    assert.equal(ymd(cal.weekStart(value)), monday, `${zone}: week start of ${date}`);
    assert.equal(ymd(cal.weekEnd(value)), sunday, `${zone}: week end of ${date}`);
    assert.equal(cal.isoWeekNumber(value), week, `${zone}: ISO week of ${date}`);
  }
});

inEveryZone('month grids: 42 days from the Monday on or before the first', (zone) => {
  const cases = [
    [2024, 0, '2024-01-01', '2024-02-11'], // the first is a Monday
    [2025, 5, '2025-05-26', '2025-07-06'], // the first is a Sunday
    [2025, 2, '2025-02-24', '2025-04-06'], // holds Berlin's spring-forward day
    [2024, 8, '2024-08-26', '2024-10-06'], // holds Santiago's missing midnight
  ];
  for (const [y, m, first, last] of cases) {
    const grid = cal.monthGrid(cal.localDate(y, m, 17));
    assert.equal(grid.length, 42);
    assert.equal(ymd(cal.dateOfDay(grid[0])), first, `${zone}: grid of ${y}-${m + 1} starts`);
    assert.equal(ymd(cal.dateOfDay(grid[41])), last, `${zone}: grid of ${y}-${m + 1} ends`);
    assert.ok(grid.every((d, i) => i === 0 || d === grid[i - 1] + 1), `${zone}: consecutive`);
  }
  assert.equal(ymd(cal.firstOfMonth(cal.localDate(2025, 2, 30))), '2025-03-01', zone);
  assert.equal(ymd(cal.addMonths(cal.localDate(2025, 11, 1), 1)), '2026-01-01', zone);
  assert.equal(ymd(cal.addMonths(cal.localDate(2025, 0, 1), -1)), '2024-12-01', zone);
  assert.equal(ymd(cal.dateOfDay(cal.lastDayOfMonth(cal.localDate(2024, 1, 3)))), '2024-02-29', zone);
});

test('carry-over days and labels', () => {
  const task = (date, originalDate) => ({ date, originalDate });
  const cases = [
    [task(10, 9), 1, '昨天'], [task(10, 8), 2, '前天'], [task(10, 7), 3, '3天前'],
    [task(30, 18), 12, '12天前'], [task(null, null), 0], [task(10, null), 0], [task(10, 10), 0],
    [task(10, 11), 0],
  ];
  for (const [t, days, label] of cases) {
    assert.equal(cal.carryOverDays(t), days, JSON.stringify(t));
    if (label) assert.equal(cal.carryOverLabel(days), label);
  }
});

test('density maps count rows by day', () => {
  const map = cal.densityMap([{ date: 5, count: 2 }, { date: 9, count: 1 }]);
  assert.equal(map.get(5), 2);
  assert.equal(map.get(9), 1);
  assert.equal(map.has(6), false);
});
