// Markup as a tree of pieces, and a redraw that touches only the pieces that changed.
//
// A piece is one node's markup: a string (an element and everything in it), a `part` (an
// element's opening and closing tags around child pieces), or an `always` piece, checked anew
// on every redraw because the element is changed in place between redraws: it is kept when it
// already is what its markup makes, so that a click spanning a redraw still reaches it (a press
// and a release on two different elements make no click), and otherwise made what its markup
// makes while keeping its elements where it can (a hovered button is not restarted). The DOM
// written from a tree is always the tree's markup, exactly as if it had been written in one go;
// a later tree reuses an element only where its markup is unchanged, so the end result is the
// same markup either way.
// Pieces holding an input are never reused: the redraw rules give a fresh input its focus.

/**
 * @typedef {{open: string, children: Piece[], close: string}} Part
 * @typedef {{always: string}} Always
 * @typedef {string | Part | Always} Piece
 */

/**
 * An element whose children are pieces of their own.
 * @param {string} open the opening tag
 * @param {Piece[]} children one piece per child node; empty strings are dropped
 * @param {string} close the closing tag
 * @returns {Part}
 */
export function part(open, children, close) {
  return { open, children: children.filter((child) => child !== ''), close };
}

/** @param {string} html one element @returns {Always} */
export const always = (html) => ({ always: html });

/** @param {Piece} piece @returns {string} */
export function markup(piece) {
  if (typeof piece === 'string') return piece;
  if ('always' in piece) return piece.always;
  return piece.open + piece.children.map(markup).join('') + piece.close;
}

const isPart = (piece) => typeof piece !== 'string' && 'open' in piece;
const isAlways = (piece) => typeof piece !== 'string' && 'always' in piece;

/** @param {Piece} before @param {Piece} after */
function reusable(before, after) {
  if (typeof before === 'string') return before === after && !before.includes('<input');
  return isPart(before) && isPart(after) && before.open === after.open && before.close === after.close;
}

// Two `always` pieces pair up, as the same kind of thing in the same place: the node stays in
// line with its neighbours and is just redrawn.
const paired = (before, after) => reusable(before, after) || (isAlways(before) && isAlways(after));

/** @type {WeakMap<Element, Piece[]>} the pieces each patched element's children were drawn from */
const drawn = new WeakMap();

/**
 * Makes `parent`'s children the nodes of `pieces`: the whole content the first time (or when
 * it was changed behind our back), then only the runs of pieces that differ.
 * @param {Element} parent
 * @param {Piece[]} pieces one per child node
 */
export function patchChildren(parent, pieces) {
  const before = drawn.get(parent);
  drawn.set(parent, pieces);
  if (before === undefined || before.length !== parent.childNodes.length) {
    parent.innerHTML = pieces.map(markup).join('');
    noteNew(parent.childNodes, 0, pieces, 0, pieces.length);
    return;
  }
  let head = 0;
  while (head < before.length && head < pieces.length && paired(before[head], pieces[head])) head++;
  let tailBefore = before.length;
  let tailAfter = pieces.length;
  while (tailBefore > head && tailAfter > head && paired(before[tailBefore - 1], pieces[tailAfter - 1])) {
    tailBefore--;
    tailAfter--;
  }
  const nodes = [...parent.childNodes];

  // The changed run first, while its neighbours are all still in place.
  for (let i = head; i < tailBefore; i++) nodes[i].remove();
  const fresh = pieces.slice(head, tailAfter).map(markup).join('');
  if (fresh !== '') {
    const holder = document.createElement('template');
    holder.innerHTML = fresh;
    parent.insertBefore(holder.content, nodes[tailBefore] ?? null);
  }
  noteNew(parent.childNodes, head, pieces, head, tailAfter);

  // Then the kept nodes on either side: reused parts are patched in turn, `always` ones redrawn
  // in place.
  const keep = (node, piece) => {
    if (isPart(piece)) {
      patchChildren(/** @type {Element} */ (node), piece.children);
    } else if (isAlways(piece)) {
      const holder = document.createElement('template');
      holder.innerHTML = piece.always;
      const fresh = holder.content.firstChild;
      const hasInput = piece.always.includes('<input');
      if (!hasInput && node.isEqualNode(fresh)) return;
      if (hasInput || !sameElement(node, fresh)) node.replaceWith(holder.content);
      else redrawInPlace(/** @type {Element} */ (node), /** @type {Element} */ (fresh));
    }
  };
  for (let i = 0; i < head; i++) keep(nodes[i], pieces[i]);
  for (let i = tailBefore, j = tailAfter; i < before.length; i++, j++) keep(nodes[i], pieces[j]);
}

const ELEMENT_NODE = 1;
const sameElement = (node, fresh) => node.nodeType === ELEMENT_NODE && fresh?.nodeType === ELEMENT_NODE &&
  node.tagName === fresh.tagName && fresh.nextSibling === null;

/**
 * Makes `node` what `fresh` is, keeping the elements that are there: their hover and pressed
 * states stay, so nothing under the pointer starts its transitions again. Children are matched
 * one to one when the two lists hold the same kinds of node; otherwise they are replaced.
 * Attributes are written in `fresh`'s order, so that the markup is the same as if `fresh` had
 * been put in.
 * @param {Element} node @param {Element} fresh
 */
function redrawInPlace(node, fresh) {
  const names = node.getAttributeNames();
  const freshNames = fresh.getAttributeNames();
  if (names.length !== freshNames.length ||
    freshNames.some((name, i) => names[i] !== name || node.getAttribute(name) !== fresh.getAttribute(name))) {
    for (const name of names) node.removeAttribute(name);
    for (const name of freshNames) node.setAttribute(name, /** @type {string} */ (fresh.getAttribute(name)));
  }
  const kids = [...node.childNodes];
  const freshKids = [...fresh.childNodes];
  const matching = kids.length === freshKids.length && kids.every((kid, i) => kid.nodeType === freshKids[i].nodeType &&
    (kid.nodeType !== ELEMENT_NODE || kid.nodeName === freshKids[i].nodeName));
  if (!matching) {
    node.replaceChildren(...freshKids);
    return;
  }
  kids.forEach((kid, i) => {
    const other = freshKids[i];
    if (kid.isEqualNode(other)) return;
    if (kid.nodeType === ELEMENT_NODE) redrawInPlace(/** @type {Element} */ (kid), /** @type {Element} */ (other));
    else kid.nodeValue = other.nodeValue;
  });
}

/** Records the pieces of the parts among nodes just written from pieces[from, to). */
function noteNew(nodes, at, pieces, from, to) {
  for (let i = from, n = at; i < to; i++, n++) {
    const piece = pieces[i];
    if (!isPart(piece)) continue;
    const node = /** @type {Element} */ (nodes[n]);
    drawn.set(node, piece.children);
    noteNew(node.childNodes, 0, piece.children, 0, piece.children.length);
  }
}

/**
 * Records that `parent`'s children were just written from `pieces` by other means.
 * @param {Element} parent @param {Piece[]} pieces
 */
export function notePieces(parent, pieces) {
  drawn.set(parent, pieces);
}
