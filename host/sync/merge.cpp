#include "sync/merge.h"

#include <utility>

namespace lumaro {

MergeOutcome merge_task(const Task& base, const Task& local, const Task& remote,
                        const std::function<std::string()>& new_id) {
  MergeOutcome out{remote, std::nullopt};
  Task& m = out.merged;
  bool overlap = false;
  // One field: the side that changed it, or both when they agree; false on a true overlap.
  const auto pick = [](const auto& b, const auto& l, const auto& r, auto& into) {
    if (l == r || l == b) {
      into = r;
    } else if (r == b) {
      into = l;
    } else {
      return false;
    }
    return true;
  };
  if (!pick(base.title, local.title, remote.title, m.title)) overlap = true;  // server's stays
  // Notes as a title: two texts cannot be merged line by line without guessing, so the server's
  // stays and this side's goes with the copy, and neither is lost.
  if (!pick(base.notes, local.notes, remote.notes, m.notes)) overlap = true;
  pick(base.completed, local.completed, remote.completed, m.completed);
  // A rule changed on both sides differently goes to the server, as a title does not: the
  // series stays one series, and the server's rule may hold parts this side cannot offer.
  if (!pick(base.rule, local.rule, remote.rule, m.rule)) m.rule = remote.rule;
  pick(base.series_id, local.series_id, remote.series_id, m.series_id);
  // The day and the carry-over tag move together.
  const auto day_of = [](const Task& t) { return std::pair{t.date, t.original_date}; };
  auto day = day_of(remote);
  // Where both sides moved the day, the side whose day is kept; none when at most one did.
  const Task* day_winner = nullptr;
  if (local.rule && remote.rule) {
    // A series carried over to today is still at its occurrence: only a new occurrence moves
    // it, so that a carry-over here never undoes another app's completion there. Where the
    // occurrence is the same on both sides, this side's carry-over stays.
    const auto b = occurrence_day(base), l = occurrence_day(local), r = occurrence_day(remote);
    if (l == r || (r == b && l != b) || (l != b && r != b && l > r)) day = day_of(local);
    if (l != b && r != b && l != r) day_winner = l > r ? &local : &remote;
  } else if (!pick(day_of(base), day_of(local), day_of(remote), day)) {
    // Both moved it, as two machines do that carry the same late task over: the later day.
    // std::optional orders none first, so a day beats none.
    day_winner = local.date > remote.date ? &local : &remote;
    day = day_of(*day_winner);
  }
  m.date = day.first;
  m.original_date = day.second;
  // The time and the reminder, each as the side that changed it. Changed on both sides
  // differently, they go with the day where both moved it (a task moved to Friday 14:00 there
  // and to Monday 09:00 here is not Friday at 09:00), else to the server, as the list place does.
  const Task& when_winner = day_winner != nullptr ? *day_winner : remote;
  if (!pick(base.time, local.time, remote.time, m.time)) m.time = when_winner.time;
  if (!pick(base.remind, local.remind, remote.remind, m.remind)) m.remind = when_winner.remind;
  // An undecided task has no time of day and no reminder.
  if (!m.date) {
    m.time.reset();
    m.remind.reset();
  }
  if (!pick(base.order_index, local.order_index, remote.order_index, m.order_index)) {
    m.order_index = remote.order_index;
  }
  m.created_at = remote.created_at;
  if (overlap) {
    Task copy = local;
    copy.id = new_id();
    copy.title = local.title + std::string(kConflictCopyMark);
    out.local_copy = std::move(copy);
  }
  return out;
}

}  // namespace lumaro
