// The field-wise merge of a local and a remote change to one task. Pure: no database, no
// network.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/task.h"

namespace lumaro {

// The conflict copy's title mark.
inline constexpr std::string_view kConflictCopyMark = "（冲突副本）";

struct MergeOutcome {
  Task merged;                     // what the task becomes on both sides
  std::optional<Task> local_copy;  // a true overlap: the local version, kept as a new task
};

// Merges a local and a remote change to one task, made from `base` (the last version both
// sides agreed on), field by field: a field changed on one side only takes that side's value,
// equal values are no conflict. Where both changed a field differently: the day goes to the
// later day (a day beats none) and the list place to the server, without a copy; a series'
// day changes only with its occurrence (a carry-over to today is none), and two new
// occurrences give the later one; the time of day and the reminder, each changed on both sides
// differently, go with the day when both moved it, else to the server (an undecided task keeps
// neither); a title or the notes go to the server, and the local version is kept as a copy
// (with a new id from `new_id`, the same day, its own notes and "（冲突副本）" after its
// title), one copy for both. Completion has two values, so two changes to it agree.
MergeOutcome merge_task(const Task& base, const Task& local, const Task& remote,
                        const std::function<std::string()>& new_id);

}  // namespace lumaro
