// Reloading the task lists from the store, and the redraw that follows. Reloads may overlap
// (two quick presses of ‹, say); only the latest one started stores and draws what it read.
import { dateOfDay, dayNumberOf, densityMap, lastDayOfMonth, today, weekEnd, weekStart } from './calendar.js';
import { renderAll } from './render.js';
import { pageState } from './state.js';
import { comingOccurrences } from './series.js';
import { countTasksPerDay, listOpenSeries, listTasksInRange, listTasksOnDay, listUndecidedTasks } from './store.js';

/** Counts the reloads started; a reload whose number is no longer the latest is stale. */
let generation = 0;

/** The six lists for the state as it is now, read together, and the coming occurrences of series. */
async function readLists() {
  const day = today();
  const selectedWeek = dateOfDay(pageState.weekSelectedDate);
  const weekFirst = dayNumberOf(weekStart(selectedWeek));
  const weekLast = dayNumberOf(weekEnd(selectedWeek));
  const monthFirst = dayNumberOf(pageState.visibleMonth);
  const monthLast = lastDayOfMonth(pageState.visibleMonth);
  const gridFirst = dayNumberOf(weekStart(pageState.visibleMonth));
  const gridLast = gridFirst + 41;

  const [tasksToday, weekTasks, monthTasks, inbox, weekCounts, monthCounts, series] = await Promise.all([
    listTasksOnDay(day),
    listTasksInRange(weekFirst, weekLast),
    listTasksInRange(monthFirst, monthLast),
    listUndecidedTasks(),
    countTasksPerDay(weekFirst, weekLast),
    countTasksPerDay(gridFirst, gridLast),
    listOpenSeries(),
  ]);
  const [weekOccurrences, monthOccurrences] = series.length === 0 ? [new Map(), new Map()] : await Promise.all([
    comingOccurrences(series, weekFirst, weekLast, day),
    comingOccurrences(series, gridFirst, gridLast, day),
  ]);
  return {
    weekOccurrences,
    monthOccurrences,
    tasksToday,
    weekTasks,
    monthTasks,
    inbox,
    weekDensity: densityMap(weekCounts),
    monthDensity: densityMap(monthCounts),
  };
}

/**
 * Runs the six queries together and stores all their results, or none when one fails or a
 * later reload has started meanwhile.
 * @returns {Promise<boolean>} whether the results were stored
 */
export async function reloadData() {
  const mine = ++generation;
  const lists = await readLists();
  if (mine !== generation) return false;
  Object.assign(pageState, lists);
  return true;
}

/**
 * Reloads every list, then redraws the whole page. A reload overtaken by a later one draws
 * nothing: the later one draws newer data. When the reload fails nothing is redrawn and the
 * failure passes to the caller.
 */
export async function refresh() {
  if (await reloadData()) renderAll();
}
