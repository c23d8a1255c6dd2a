// The plan's tasks as iCalendar (RFC 5545) to-dos, through libical: the file the export writes,
// what the import takes from other task apps' files, and the bridge operations for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/bridge.h"
#include "storage/reminder_clock.h"
#include "storage/task.h"

namespace lumaro {

// The marker of the one alarm a to-do carries for its task's reminder: other apps' alarms are
// theirs, and only this one is written, changed and removed here.
inline constexpr const char* kAlarmMarker = "X-LUMARO-ALARM";

// The largest file read_icalendar reads: an import is a plan of tasks, not an archive.
inline constexpr std::size_t kMaxIcsBytes = 8u << 20;
// The longest physical line it reads. Writers fold at 75 octets; a longer line is a sign of
// something that is not a calendar.
inline constexpr std::size_t kMaxIcsLineBytes = 64u << 10;
// The deepest nesting of components it reads (a calendar, a to-do, an alarm is three).
inline constexpr int kMaxIcsDepth = 10;
// The longest UID taken as a task's id; a to-do with a longer one is not imported.
inline constexpr std::size_t kMaxUidBytes = kMaxTaskIdBytes;

// A VCALENDAR with one VTODO per entry of `tasks`, in their order. Each entry is a task as the
// page keeps it, read by task_from_json (storage/task.h): {id, title, date, completed,
// createdAt, orderIndex, originalDate, rule, seriesId, time, remind, notes}, days in the years
// 1000 to 3000 (libical writes no later date), an absent date, originalDate, rule, seriesId,
// time, remind or notes counting as null.
// The file has CRLF line ends and lines folded at 75 octets between UTF-8 characters.
// Per task: UID, SUMMARY, DTSTAMP (`now_ms`), CREATED (to the second, UTC), DUE for a task with
// a day (none for an undecided one), STATUS (COMPLETED with PERCENT-COMPLETE:100, or
// NEEDS-ACTION), X-APPLE-SORT-ORDER (the 1-based place in its own day's list, or the undecided
// list, by orderIndex, ties in input order), X-LUMARO-ORDER (orderIndex, the shortest text that
// reads back the same) and, for a carried-over task whose originalDate differs from its date,
// X-LUMARO-ORIGINAL-DATE:YYYYMMDD, and for a task with notes DESCRIPTION (libical escapes its
// line breaks as \n). In titles CR LF and CR become LF, other control characters but tab are
// dropped.
// DUE is a DATE (DUE;VALUE=DATE) for a task without a time; with a time it is a DATE-TIME in the
// process's local zone, TZID=<the zone's name> with that zone's VTIMEZONE in the calendar (from
// 1970 on, or from the earliest time written), or in UTC where the zone has no name libical
// knows (a TZ such as "CST-8") or is UTC itself.
// A series (a task with a rule) has DTSTART and DUE, of the same value, on its occurrence day
// (occurrence_day: one carried over to today stays at its occurrence), RRULE with the rule's
// text as it is, and no X-LUMARO-ORIGINAL-DATE; it is COMPLETED only once it has ended. A task
// with a seriesId has X-LUMARO-SERIES, and when completed a COMPLETED time (`now_ms`).
// A task with a reminder has one VALARM: ACTION:DISPLAY, DESCRIPTION (the title, not the
// notes), an absolute TRIGGER in UTC at the reminder's instant for the day DUE names
// (reminder_instant: storage/reminder_clock.h; a task without a time at `reminder_time`,
// minutes after midnight) and kAlarmMarker:1.
// Errors name the entry and its member, or the task whose rule libical cannot read.
Result<std::string> write_icalendar(const Json& tasks, int64_t now_ms,
                                    int reminder_time = kDefaultReminderTime);

// A calendar with the one to-do of `task` (a task as write_icalendar takes it), as
// write_icalendar writes it but without X-APPLE-SORT-ORDER, which needs the whole list.
Result<std::string> write_vtodo(const Json& task, int64_t now_ms,
                                int reminder_time = kDefaultReminderTime);

// `ics`, a calendar holding the to-do of `task`'s UID (its master, when it recurs), with the
// fields in which `task` differs from `before` written from `task`: SUMMARY; the rule (the
// first RRULE, in its place, or a new one; with no rule left every RRULE goes); for a task
// without a rule DUE for a new day or time (a DTSTART after the new day, or with no day left,
// goes) and X-LUMARO-ORIGINAL-DATE; for a series a new occurrence day or time (or a rule just
// added) as both DTSTART and DUE, and no X-LUMARO-ORIGINAL-DATE; DUE and DTSTART are written as
// write_icalendar writes them, with the local zone's VTIMEZONE added when the calendar has none
// of its name; the reminder: with a new day, time or reminder, or a new title, the alarm marked
// with kAlarmMarker is written again (or removed with the reminder); without one, it is added
// only when the to-do's own alarms (read as read_icalendar reads them) do not already say the
// task's reminder; other VALARMs are never touched and go back in the text they came in;
// STATUS with PERCENT-COMPLETE and
// COMPLETED; X-LUMARO-SERIES; X-LUMARO-ORDER (also added with any other change when the to-do
// has none); the notes: the to-do's own first DESCRIPTION is replaced in its place without its
// parameters (ALTREP, LANGUAGE: they describe the old text), or removed with the notes, or one
// is added; any further DESCRIPTION of its own goes too. Then DTSTAMP and LAST-MODIFIED are now
// and SEQUENCE goes up by one. Every other property and component stays as it was (EXDATE,
// RDATE, the RECURRENCE-ID to-dos, and every RRULE as its text came, which libical alone would
// rewrite in its own order, or drop when it has an X- part; the to-do's X-ALT-DESC, and while
// the notes stay its own DESCRIPTIONs, as their text came, which libical would respell), so
// that what other apps keep in the calendar survives; only a property with an empty value
// elsewhere goes, as libical would write an error in its place. `ics` unchanged when nothing
// differs. A new rule libical cannot read is an error naming the task.
Result<std::string> update_vtodo(std::string_view ics, const Json& before, const Json& task,
                                 int64_t now_ms, int reminder_time = kDefaultReminderTime);

// One VTODO as a task. Absent members: the file has no usable value for them.
struct ImportedTask {
  std::optional<std::string> id;  // UID
  std::string title;              // SUMMARY, line breaks as spaces, trimmed; never empty
  std::optional<int64_t> date;    // day number of DUE, else of DTSTART; none: undecided
  bool completed = false;         // STATUS:COMPLETED, a COMPLETED time or PERCENT-COMPLETE 100
  std::optional<int64_t> created_at_ms;  // CREATED, within the years 1000 to 3000
  std::optional<double> order_index;     // X-LUMARO-ORDER, finite
  std::optional<int64_t> original_date;  // X-LUMARO-ORIGINAL-DATE
  std::optional<int64_t> sort_order;     // X-APPLE-SORT-ORDER
  // A series' RRULE value (its first), as the file has it but with COUNT counting from `date`.
  std::optional<std::string> rule;
  std::optional<std::string> series_id;  // X-LUMARO-SERIES: a completed occurrence's series
  // The local time of day of DUE (else DTSTART) when it is a DATE-TIME, in minutes after
  // midnight (seconds dropped); none for a DATE and for an undecided to-do.
  std::optional<int> time;
  // From the alarm marked with kAlarmMarker, else the first DISPLAY or AUDIO one: with a time,
  // the minutes its TRIGGER comes before it (0 to kMaxReminderBefore); without one, 0 for an
  // alarm on or before the day. None without such an alarm, for one after the time or more
  // than a week before it, and for a trigger that is not a whole number of minutes away.
  std::optional<int> remind;
  // The to-do's own DESCRIPTION (never an alarm's), CR LF and CR as LF, other control
  // characters but tab dropped, without white space at the very end (libical drops it at the
  // very start); none when that leaves nothing. At most kMaxTaskNotesBytes: a to-do with longer
  // notes counts as invalid.
  std::optional<std::string> notes;
};

// A to-do that changes one occurrence (RECURRENCE-ID) of a series whose master is not in the
// same calendar: other apps may keep each changed occurrence as a resource of its own.
struct ImportedOverride {
  std::string uid;  // the series' UID
  int64_t day = 0;  // the occurrence it changes (its RECURRENCE-ID's day)
  bool completed = false;

  bool operator==(const ImportedOverride&) const = default;
};

struct IcsImport {
  std::vector<ImportedTask> tasks;  // in file order
  std::vector<ImportedOverride> overrides;  // in file order
  int skipped_events = 0;           // VEVENTs
  int skipped_other = 0;            // VJOURNAL, VFREEBUSY, unknown components (not VTIMEZONE)
  // To-dos without a title, with a UID over kMaxUidBytes or with a control character, a day
  // that does not exist or lies outside the years 1000 to 3000, or notes over
  // kMaxTaskNotesBytes.
  int skipped_invalid = 0;
  // To-dos with an RRULE: each a series, or (without a day, or with a rule a task cannot
  // follow, such as an hourly one) a plain task.
  int recurring = 0;
};

// The to-dos in `text`, an iCalendar file (CRLF or LF line ends, an optional byte-order mark).
// A DATE value is that day; a DATE-TIME in UTC or with a TZID (the file's VTIMEZONE, else the
// zone of that name) is the day it falls on in the process's local time zone; a floating one,
// or one whose TZID names no known zone, is read as local time. Empty values, properties of
// unknown names and the content of unknown and X- components are ignored, as the format asks.
// A DATE-TIME DUE (else DTSTART) also gives the local time of day, and the alarms a reminder
// (ImportedTask's time and remind); the to-do's own DESCRIPTION gives its notes. An alarm's
// relative TRIGGER counts from DTSTART (RELATED=START, or DUE without a DTSTART) or DUE
// (RELATED=END), whole days as calendar days; an absolute one is the instant whose reminder it
// is (reminder_instant).
// A to-do with an RRULE and a day is a series anchored at DTSTART (else DUE). Its `date` is its
// current occurrence: the first, from the anchor by the whole rule, that is neither completed
// in a RECURRENCE-ID to-do of the same calendar nor in an EXDATE (within kMaxRecurrenceDays
// occurrences); when that is not the anchor, a COUNT in `rule` is lowered by the occurrences
// before it. With none left the series is completed, on its last occurrence. A completed
// series is read as it stands. The rule's text is kept as it came: libical reads BYSETPOS,
// BYHOUR, WKST and the like but would write them back reordered; a rule with an X- part it
// does not read at all: the file is refused, naming that line.
// A to-do that changes one occurrence (RECURRENCE-ID) of a series in the same calendar is part
// of it; with its series elsewhere it goes to `overrides` (a UID a task could not have, or a
// RECURRENCE-ID without a day, counts as invalid).
// Errors, in the interface's language as the user sees them, say what is wrong and on which
// line: more than kMaxIcsBytes, a physical line over kMaxIcsLineBytes, NUL or invalid UTF-8
// (binary data), no VCALENDAR, BEGIN and END that do not pair, a malformed line, and any value
// or parameter libical cannot read.
Result<IcsImport> read_icalendar(std::string_view text);

// libical keeps state for the whole process (its error states, its cache of zones): every
// caller, here and in the recurrence code, holds this while it uses libical.
std::mutex& libical_mutex();

// The operations: ics_build {tasks: [...], reminderTime?: "HH:MM" (09:00 when absent or null)}
// answers {text} (DTSTAMP is now); ics_parse {text}
// answers {tasks: [{id, title, date, completed, createdAt, orderIndex, originalDate, sortOrder,
// rule, seriesId, time, remind, notes}], overrides: [{uid, day, completed}], skipped: {events,
// other, invalid}, recurring}, where every member is present and null stands for a value the
// file does not give. Both answer the texts above as errors. Both do their work on a worker
// thread.
class ICalendar : public Facility {
 public:
  void register_operations(Bridge& bridge) override;
};

}  // namespace lumaro
