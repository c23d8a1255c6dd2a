// A task's notes: what is kept of what was typed, the limit of what may be typed, and how the
// notes stand as lines under a task's item in a Markdown list. Pure: no DOM, no store.

/** The most characters the editor saves as notes. Notes from elsewhere may be longer, and are kept. */
export const NOTES_LIMIT = 5000;

/** Characters counted as a person counts them: a character outside the BMP is one. */
export const notesLength = (text) => [...text].length;

// Control characters but line feed and tab: a calendar file or a server takes none of them.
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f]/g;
const LONE_SURROGATES = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * The notes as stored from what was typed or read: line ends as LF, no control characters, and
 * no white space before the first character of text or after the last (a calendar file keeps
 * none there either, so notes come back from a server as they went). Null when nothing is left.
 * @param {string|null|undefined} text @returns {string|null}
 */
export function normalizeNotes(text) {
  if (text === null || text === undefined) return null;
  const kept = text.replace(/\r\n?/g, '\n').replace(CONTROLS, '').replace(LONE_SURROGATES, '\uFFFD').trim();
  return kept === '' ? null : kept;
}

/**
 * Why the editor cannot save `notes` (as normalizeNotes keeps them), or null when it can: more
 * than NOTES_LIMIT characters, unless they are the task's notes as they were, or fewer than
 * those (notes that came longer from elsewhere can still be shortened).
 * @param {string|null} notes @param {string|null} before the task's notes as stored
 */
export function notesProblem(notes, before) {
  if (notes === null || notes === before) return null;
  const length = notesLength(notes);
  if (length <= NOTES_LIMIT || (before !== null && length <= notesLength(before))) return null;
  return `备注最多 ${NOTES_LIMIT} 字，现在是 ${length} 字，请删减后再保存`;
}

/** The start of the notes, on one line, for a tooltip. @param {string} notes */
export function notesPreview(notes, most = 80) {
  const flat = notes.replace(/\s+/g, ' ').trim();
  const chars = [...flat];
  return chars.length > most ? `${chars.slice(0, most).join('')}…` : flat;
}

// --- In a Markdown list ---------------------------------------------------------------------
//
// The notes follow their task's item as lines indented under it (two spaces, where the item's
// text begins), so that any Markdown reader shows them as part of the item. A line of the notes
// that would read as an item with a check box of its own, or that starts with a backslash before
// such a mark, gets one backslash in front; reading takes exactly that one off again.

/** How far under an item's bullet its notes are indented. */
export const NOTES_INDENT = 2;

const LOOKS_LIKE_ITEM = /^[-*+][ \t]+\[[ xX]\](?:[ \t]|$)/;
const ESCAPED = /^\\+[-*+][ \t]+\[[ xX]\](?:[ \t]|$)/;

/** The notes as the lines under an item whose bullet stands at `indent`. @param {string} notes */
export function notesToMarkdown(notes, indent = '') {
  const pad = `${indent}${' '.repeat(NOTES_INDENT)}`;
  return notes.split('\n').map((line) => {
    if (line === '') return '';
    return pad + (LOOKS_LIKE_ITEM.test(line) || ESCAPED.test(line) ? `\\${line}` : line);
  });
}

/** A line of notes as notesToMarkdown wrote it, its indentation already taken off. @param {string} line */
export const noteFromMarkdown = (line) => (ESCAPED.test(line) ? line.slice(1) : line);
