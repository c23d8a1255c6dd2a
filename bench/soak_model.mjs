// The soak's own account of the plan: every task it added, changed, deleted or undid, the
// carry-overs of its midnights, and the page's undo history as the page keeps it (each undoable
// step restores the rows it touched whole, as they were before it; 100 steps at most). It is
// built only from what the driver did, never from the plan's file, and compared with that file.

/** The columns the soak accounts for, as the plan's table names them. */
export const FIELDS = ['title', 'date', 'completed', 'notes', 'originalDate', 'time', 'remind'];

const HISTORY_LIMIT = 100;

export function planModel() {
  /** By id; a task added but not yet found in the file is keyed `new:<title>`. */
  const tasks = new Map();
  /** Undo steps: Map(key → the task as it was, or null for none). */
  const undoSteps = [];
  const copy = (t) => (t ? { ...t } : null);

  const model = {
    tasks,
    get undoDepth() {
      return undoSteps.length;
    },
    /** The tasks, as a list. */
    list: () => [...tasks.values()],
    get: (key) => tasks.get(key) ?? null,

    /** A task added through the new-task row; `undoable` when the row read a day into it. */
    add({ title, date, undoable }) {
      const key = `new:${title}`;
      const task = { id: null, title, date, completed: 0, notes: null, originalDate: date, time: null, remind: null };
      if (undoable) model.step([key], () => tasks.set(key, task));
      else tasks.set(key, task);
      return key;
    },
    /** The id the page gave a task added under `key`, once found in the file. */
    identify(key, id) {
      const task = tasks.get(key);
      if (!task) return;
      tasks.delete(key);
      task.id = id;
      tasks.set(id, task);
      for (const step of undoSteps) {
        if (step.has(key)) {
          step.set(id, step.get(key));
          step.delete(key);
        }
      }
    },
    /** One undoable step of the page over the tasks `keys`. */
    step(keys, change) {
      undoSteps.push(new Map(keys.map((k) => [k, copy(tasks.get(k))])));
      if (undoSteps.length > HISTORY_LIMIT) undoSteps.shift();
      change();
    },
    complete(key) {
      model.step([key], () => {
        const t = tasks.get(key);
        t.completed = t.completed ? 0 : 1;
      });
    },
    edit(key, { title, notes }) {
      model.step([key], () => Object.assign(tasks.get(key), { title, ...(notes === undefined ? {} : { notes }) }));
    },
    remove(key) {
      model.step([key], () => tasks.delete(key));
    },
    setTime(key, time, remind) {
      model.step([key], () => Object.assign(tasks.get(key), { time, remind }));
    },
    /** The latest step: Map(key → the task before it, or null). */
    lastStep: () => undoSteps.at(-1) ?? null,
    /**
     * Ctrl+Z: the latest step's rows back as they were; answers the step, null when there was
     * none. `step.undoneFrom` holds the rows as they were before the undo.
     */
    undo() {
      const step = undoSteps.pop();
      if (!step) return null;
      step.undoneFrom = new Map([...step.keys()].map((k) => [k, copy(tasks.get(k))]));
      for (const [key, before] of step) {
        if (before === null) tasks.delete(key);
        else tasks.set(key, copy(before));
      }
      return step;
    },
    /** The keys a step touched. */
    keysOf: (step) => [...step.keys()],
    /** Forgets the latest step: the action that made it was not seen to happen. */
    dropStep: () => undoSteps.pop(),
    /** Puts a step back on top: the page keeps a step that it failed to undo. */
    keepStep: (step) => undoSteps.push(step),
    /**
     * Takes the plan's rows for `keys` as the account goes on from here, after a difference has
     * been reported, so that one problem is reported once and not again at every comparison.
     */
    rebase(keys, rows) {
      for (const key of keys) {
        const id = tasks.get(key)?.id ?? (key.startsWith('new:') ? null : key);
        tasks.delete(key);
        const row = id && rows.find((r) => r.id === id);
        if (row) tasks.set(id, Object.fromEntries([['id', id], ...FIELDS.map((f) => [f, row[f] ?? null])]));
      }
    },
    /** Midnight: every open task of a past day moves to `today`; answers how many moved. */
    carryOver(today) {
      let moved = 0;
      for (const t of tasks.values()) {
        if (t.date !== null && t.date < today && !t.completed) {
          t.date = today;
          moved++;
        }
      }
      return moved;
    },
  };
  return model;
}

/**
 * Whether the plan's rows hold the tasks of `state` (Map(key → task or null)) exactly as given:
 * what an action that did nothing leaves.
 */
export function holds(state, rows) {
  return [...state].every(([key, task]) => {
    const row = rows.find((r) => r.id === (task?.id ?? key));
    if (!task) return !row;
    return row !== undefined && FIELDS.every((f) => (row[f] ?? null) === (task[f] ?? null));
  });
}

/**
 * The differences between the model and the plan's rows ({id, ...FIELDS}), one line each; none
 * when they hold the same tasks with the same fields. A task the model still keys by title
 * (never found in the file) is looked for by its title.
 */
export function differences(model, rows) {
  const out = [];
  const byId = new Map(rows.map((r) => [r.id, r]));
  const seen = new Set();
  const show = (v) => JSON.stringify(v);
  for (const [key, want] of model.tasks) {
    const row = want.id ? byId.get(want.id) : rows.find((r) => r.title === want.title && !seen.has(r.id));
    if (!row) {
      out.push(`missing from the plan: ${show(want)}`);
      continue;
    }
    seen.add(row.id);
    for (const field of FIELDS) {
      if ((row[field] ?? null) !== (want[field] ?? null)) {
        out.push(`task ${key} 「${want.title}」: ${field} is ${show(row[field])} in the plan, ${show(want[field])} in the driver's log`);
      }
    }
  }
  for (const row of rows) {
    if (!seen.has(row.id)) out.push(`in the plan but not in the driver's log: ${show(row)}`);
  }
  return out;
}
