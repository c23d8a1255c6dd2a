// Undo and redo for this session. Each step records the rows of the tasks it touched as they
// were before and after the change, and undoing or redoing writes those rows back exactly, in
// one all-or-nothing batch. A task changed since (carried over at midnight, say) gets back what
// the step recorded, whole: a row is never half restored.
import { readTasks, writeTasks } from './store.js';

/**
 * A step: the rows it changed, or (for a restore, which changes the whole plan) actions that
 * undo and redo it.
 * @typedef {{label: string, before?: Map<string, any>, after?: Map<string, any>,
 *   undo?: () => Promise<unknown>, redo?: () => Promise<unknown>}} Step
 */

/** How many steps are kept; the oldest go first. */
export const HISTORY_LIMIT = 100;

/** @type {Step[]} */
const undoSteps = [];
/** @type {Step[]} */
const redoSteps = [];

/**
 * Runs `change` as one undoable step over the tasks `ids`. Any new step clears what could be
 * redone.
 * @param {string} label what the step did, as the toast says it ("删除「买菜」")
 * @param {string[]} ids
 * @param {() => Promise<unknown>} change
 */
export async function recordStep(label, ids, change) {
  const before = await readTasks(ids);
  await change();
  const after = await readTasks(ids);
  push({ label, before, after });
}

/**
 * Records a step already taken whose undoing and redoing are actions of their own.
 * @param {string} label @param {{undo: () => Promise<unknown>, redo: () => Promise<unknown>}} actions
 */
export function recordActions(label, actions) {
  push({ label, ...actions });
}

/** @param {Step} step */
function push(step) {
  undoSteps.push(step);
  if (undoSteps.length > HISTORY_LIMIT) undoSteps.shift();
  redoSteps.length = 0;
}

/** Undoes the latest step. @returns {Promise<Step|null>} the step, or null when there was none */
export async function undo() {
  const step = undoSteps.at(-1);
  if (!step) return null;
  if (step.undo) await step.undo(); else await writeTasks(step.before);
  redoSteps.push(undoSteps.pop());
  return step;
}

/** Redoes the step undone last. @returns {Promise<Step|null>} */
export async function redo() {
  const step = redoSteps.at(-1);
  if (!step) return null;
  if (step.redo) await step.redo(); else await writeTasks(step.after);
  undoSteps.push(redoSteps.pop());
  return step;
}
