// How values read as text: padded numbers, dates and times in the page's words, markup-safe
// user text, and a failure's message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dateTimeLabel, escapeHtml, messageOf, pad2 } from '../../page/src/format.js';

test('two-digit numbers', () => {
  assert.deepEqual([0, 5, 9, 10, 59].map(pad2), ['00', '05', '09', '10', '59']);
});

test('a moment in a list of backups: the year only when it is not this year\'s', () => {
  const now = new Date(2026, 11, 16, 12, 0);
  const cases = [
    { name: 'this year, in the morning', at: new Date(2026, 11, 16, 8, 30), text: '12月16日 08:30' },
    { name: 'midnight, single-digit month and day', at: new Date(2026, 0, 5, 0, 0), text: '1月5日 00:00' },
    { name: 'last year', at: new Date(2025, 11, 31, 23, 59), text: '2025年12月31日 23:59' },
    { name: 'next year', at: new Date(2027, 0, 1, 9, 7), text: '2027年1月1日 09:07' },
  ];
  for (const c of cases) assert.equal(dateTimeLabel(c.at.getTime(), now), c.text, c.name);
});

test('user text is safe in markup text and in attribute values', () => {
  assert.equal(escapeHtml(`<b title="x">'&'</b>`), '&lt;b title=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/b&gt;');
  assert.equal(escapeHtml('&amp;'), '&amp;amp;', 'an entity stays text');
  assert.equal(escapeHtml(42), '42');
});

test('a failure\'s message: an Error\'s text, anything else as a string', () => {
  assert.equal(messageOf(new Error('磁盘已满')), '磁盘已满');
  assert.equal(messageOf(new TypeError('x is not a function')), 'x is not a function');
  assert.equal(messageOf('database is locked'), 'database is locked');
  assert.equal(messageOf(undefined), 'undefined');
});
