// Reads a Markdown plan back into tasks: the document the export writes, and ordinary GFM task
// lists written by hand. Pure: no page state, no storage; the caller adds what comes out.
import { dateOfDay, dayNumberOf, localDate } from './calendar.js';
import { NOTES_INDENT, noteFromMarkdown, normalizeNotes } from './notes.js';

/** A file the import cannot read; `line` is 1-based, or null when no one line is to blame. */
export class MarkdownImportError extends Error {
  /** @param {string} message @param {number|null} line */
  constructor(message, line) {
    super(line === null ? message : `第 ${line} 行：${message}`);
    this.name = 'MarkdownImportError';
    this.line = line;
  }
}

// `- [ ] title`, `* [x] title`, `+ [X]` …: GFM wants a space (or the line's end) after the box.
const TASK_LINE = /^[ \t]*[-*+][ \t]+\[([ xX])\](?:[ \t]+(.*))?$/;
// `- title`: a task only under 待定, where the export writes undecided tasks this way.
const PLAIN_BULLET = /^[ \t]*[-*+](?:[ \t]+(.*))?$/;
// `---`, `* * *`: a rule, not a bullet.
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const HEADING = /^ {0,3}#{1,6}(?:[ \t]+(.*))?$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const EXPORT_TIME = /^导出时间[：:]\s*(\d{4})-\d{1,2}-\d{1,2}/;
// The weekday after the date is decoration: it is matched loosely and never checked.
const TODAY_HEADING = /^今日[（(]\s*(\d{1,2})月(\d{1,2})日(?:\s+[^（）()]*)?\s*[）)]$/;
const DATED_HEADING = /^(\d{4})年(\d{1,2})月(\d{1,2})日(?:\s+.*)?$/;
const UNDECIDED_HEADING = '待定';
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** @returns {number|null} the day number, or null when the date does not exist */
function dayOf(year, month, day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  const date = localDate(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return dayNumberOf(date);
}

/** How many columns the white space at the start of `line` takes, a tab to the next multiple of 4. */
function indentOf(line) {
  let column = 0;
  for (const c of line) {
    if (c === ' ') column += 1;
    else if (c === '\t') column += 4 - (column % 4);
    else break;
  }
  return column;
}

/** `line` without its first `columns` columns of white space (a tab that spans the cut leaves spaces). */
function dropColumns(line, columns) {
  let column = 0;
  let at = 0;
  while (at < line.length && column < columns) {
    column += line[at] === '\t' ? 4 - (column % 4) : 1;
    at += 1;
  }
  return ' '.repeat(column - columns) + line.slice(at);
}

/** The heading's text without the optional closing run of `#`. */
function headingText(raw) {
  return (raw ?? '').replace(/(?:^|[ \t]+)#+[ \t]*$/, '').trim();
}

/**
 * @param {string} text the file's text
 * @param {{today: number, fallbackDay: number|null}} where today's day number; the day tasks
 *   outside any dated heading go to (the current tab's day, or null for undecided)
 * @returns {{tasks: {title: string, date: number|null, completed: boolean, notes: string|null}[], skipped: number}}
 *   tasks in file order, each with the notes indented under its item (null for none);
 *   `skipped` counts task lines that held no usable title
 * @throws {MarkdownImportError}
 */
export function parseMarkdownPlan(text, where) {
  if (typeof text !== 'string') throw new MarkdownImportError('文件不是文本。', null);
  const today = where?.today;
  const fallbackDay = where?.fallbackDay ?? null;
  if (!Number.isInteger(today) || (fallbackDay !== null && !Number.isInteger(fallbackDay))) {
    throw new MarkdownImportError('导入参数无效。', null);
  }

  const lines = text.replace(/^\uFEFF/, '').split(/\r\n|\n|\r/);
  for (let i = 0; i < lines.length; i += 1) {
    if (lines[i].includes('\0')) {
      throw new MarkdownImportError('含有空字符（NUL），这不是文本文件。', i + 1);
    }
    if (LONE_SURROGATE.test(lines[i])) throw new MarkdownImportError('含有无效的字符编码。', i + 1);
  }

  let exportYear = null;
  /** @type {{date: number|null, undecided: boolean}} where the lines being read belong */
  let section = { date: fallbackDay, undecided: false };
  let fence = null;
  const tasks = [];
  let skipped = 0;
  /**
   * The items whose notes the lines indented under them are, the innermost last (a sub-task's
   * item under its task's), each with its lines so far. Blank lines count only when more notes
   * follow them.
   * @type {{lines: string[], indent: number, task: {notes: string|null}}[]}
   */
  const items = [];
  let blanks = 0;
  const endItems = (keep) => {
    for (const item of items.splice(keep)) item.task.notes = normalizeNotes(item.lines.join('\n'));
  };

  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    const lineNo = i + 1;

    // A task's notes: the lines indented under its item, as far as its text, up to the next line
    // that is not. An item with a check box is a task of its own (a sub-task) even there.
    if (items.length > 0) {
      if (line.trim() === '') {
        blanks += 1;
        continue;
      }
      const indent = indentOf(line);
      const subtask = TASK_LINE.test(line);
      const under = subtask ? -1 : items.findLastIndex((item) => indent >= item.indent);
      if (under >= 0) {
        endItems(under + 1);
        const item = items[under];
        item.lines.push(...Array(blanks).fill(''), noteFromMarkdown(dropColumns(line, item.indent)));
        blanks = 0;
        continue;
      }
      blanks = 0;
      if (!subtask) endItems(0); // a task line sorts the items out itself, below
    }

    // Nothing inside a code block is a heading or a task.
    const fenceMatch = FENCE.exec(line);
    if (fence !== null) {
      if (fenceMatch && fenceMatch[1][0] === fence[0] && fenceMatch[1].length >= fence.length &&
          line.trim() === fenceMatch[1]) {
        fence = null;
      }
      continue;
    }
    if (fenceMatch) {
      fence = fenceMatch[1];
      continue;
    }

    const exportTime = EXPORT_TIME.exec(line.trim());
    if (exportTime && exportYear === null) {
      exportYear = Number(exportTime[1]);
      continue;
    }

    const heading = HEADING.exec(line);
    if (heading) {
      section = readHeading(headingText(heading[1]), lineNo, exportYear, today, fallbackDay);
      continue;
    }
    if (THEMATIC_BREAK.test(line)) continue;

    const task = TASK_LINE.exec(line);
    const plain = task ? null : PLAIN_BULLET.exec(line);
    if (!task && !(plain && section.undecided)) continue;

    // An item ends the items at or below it, and one above it goes on around it. A skipped
    // item's notes go with it.
    const title = ((task ? task[2] : plain[1]) ?? '').trim();
    const record = { title, date: section.date, completed: task ? task[1] !== ' ' : false, notes: null };
    const indent = indentOf(line);
    endItems(items.findLastIndex((item) => indent >= item.indent) + 1);
    items.push({ lines: [], indent: indent + NOTES_INDENT, task: record });
    if (title === '') skipped += 1;
    else tasks.push(record);
  }
  endItems(0);
  return { tasks, skipped };
}

/**
 * @param {string} title the heading's text
 * @returns {{date: number|null, undecided: boolean}} the section the heading starts
 */
function readHeading(title, lineNo, exportYear, today, fallbackDay) {
  if (title === UNDECIDED_HEADING) return { date: null, undecided: true };

  // Today's heading has no year: the export line's year is the year of the export's today.
  const todayMatch = TODAY_HEADING.exec(title);
  if (todayMatch) {
    const year = exportYear ?? dateOfDay(today).getFullYear();
    return { date: datedDay(year, Number(todayMatch[1]), Number(todayMatch[2]), lineNo), undecided: false };
  }
  const dated = DATED_HEADING.exec(title);
  if (dated) {
    return {
      date: datedDay(Number(dated[1]), Number(dated[2]), Number(dated[3]), lineNo), undecided: false,
    };
  }
  return { date: fallbackDay, undecided: false };
}

function datedDay(year, month, day, lineNo) {
  const result = dayOf(year, month, day);
  if (result === null) {
    throw new MarkdownImportError(`日期 ${year}年${month}月${day}日 不存在。`, lineNo);
  }
  return result;
}
