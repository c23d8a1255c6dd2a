#include "sync/sync_engine.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "base/sqlite.h"
#include "storage/backups.h"
#include "storage/icalendar.h"
#include "storage/recurrence.h"
#include "sync/dav_address.h"
#include "sync/merge.h"

namespace lumaro {
namespace {

// --- Remote to-dos ----------------------------------------------------------------------------

// The first to-do with a UID in a server's calendar, as read; none when it holds no task Lumaro
// can show, and then `why` says why, for the user.
std::optional<ImportedTask> todo_of(Result<IcsImport>& parsed, std::string* why = nullptr) {
  if (!parsed) {
    if (why) *why = "无法读取的日历数据：" + parsed.error();
    return std::nullopt;
  }
  for (ImportedTask& t : parsed->tasks) {
    if (t.id) return std::move(t);
  }
  if (why) {
    if (!parsed->tasks.empty()) {
      *why = "待办事项没有 UID";
    } else if (parsed->skipped_invalid > 0) {
      // The reader tells no more than that; these are the reasons it has.
      *why = "待办事项无法使用：没有标题，UID 含有控制字符或超过 " + std::to_string(kMaxUidBytes) +
             " 字节，日期不在 1000 到 3000 年之间，或者备注超过 " +
             std::to_string(kMaxTaskNotesBytes >> 20) + " MB";
    } else {
      *why = "不含待办事项";
    }
  }
  return std::nullopt;
}

std::optional<ImportedTask> todo_of(const std::string& ics, std::string* why = nullptr) {
  auto parsed = read_icalendar(ics);
  return todo_of(parsed, why);
}

// The day number of the local date at `time_ms`: the day a user calls today.
int64_t local_day_of(int64_t time_ms) {
  using namespace std::chrono;
  const LocalDate d = local_date_of(time_ms);
  return sys_days{year{d.year} / month{static_cast<unsigned>(d.month)} /
                  day{static_cast<unsigned>(d.day)}}
      .time_since_epoch()
      .count();
}

// The task a server's to-do stands for, with what the to-do leaves open (its list place, its
// creation time) taken from what this side knows of it.
Task remote_task(sqlite3* db, const ImportedTask& t, const SyncItem* item, const Task* local,
                 int64_t now_ms) {
  Task task;
  task.id = *t.id;
  task.title = t.title;
  task.date = t.date;
  task.completed = t.completed;
  const Task* known = item != nullptr ? &item->base : local;
  task.created_at = t.created_at_ms.value_or(known != nullptr ? known->created_at : now_ms);
  task.original_date = t.original_date ? t.original_date : t.date;
  task.rule = t.rule;
  task.series_id = t.series_id;
  task.notes = t.notes;
  // A time and a reminder belong to a day: an undecided task has neither.
  if (t.date) {
    task.time = t.time;
    task.remind = t.remind;
  }
  if (t.order_index) {
    task.order_index = *t.order_index;
  } else if (known != nullptr && known->date == task.date) {
    task.order_index = known->order_index;
  } else {
    auto end = end_of_list(db, task.date);
    task.order_index = end ? *end : 1;
  }
  return task;
}

// The same from a calendar's text.
std::optional<Task> remote_task(sqlite3* db, const std::string& ics, const SyncItem* item,
                                const Task* local, int64_t now_ms) {
  auto todo = todo_of(ics);
  if (!todo) return std::nullopt;
  return remote_task(db, *todo, item, local, now_ms);
}

// Whether two hrefs name one member, however each is spelt: the pass makes the hrefs of its own
// to-dos, and a server's listing may spell them its own way.
bool same_member(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto canonical_a = canonical_dav_url(a);
  const auto canonical_b = canonical_dav_url(b);
  return canonical_a && canonical_b && *canonical_a == *canonical_b;
}

std::string href_for(const std::string& list_url, const std::string& id) {
  g_autofree char* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
  return list_url + escaped + ".ics";
}

// Whether two versions of a task agree in every field the merge compares. Another app that
// saves a to-do again (a new DTSTAMP, a property of its own) changes none of them: no edit.
bool same_synced_fields(const Task& a, const Task& b) {
  return a.title == b.title && a.completed == b.completed && a.date == b.date &&
         a.original_date == b.original_date && a.order_index == b.order_index && a.rule == b.rule &&
         a.series_id == b.series_id && a.time == b.time && a.remind == b.remind &&
         a.notes == b.notes;
}

// The default reminder time the page keeps in the plan's settings ("HH:MM"), which a to-do's
// alarm for a task without a time is set at; 09:00 when it has none, or none readable.
int default_reminder_time(sqlite3* db) {
  auto rows = sql_query(db, "SELECT value FROM settings WHERE key = ?",
                        {SqlValue(std::string(kReminderTimeKey))});
  if (!rows || rows->empty()) return kDefaultReminderTime;
  return parse_reminder_time(sql_text(rows->front()[0])).value_or(kDefaultReminderTime);
}

// A change to a member that exists goes up only on a condition; a server that names no entity
// tag for it leaves none to make, and the change waits rather than overwrite another's.
DavError no_condition(const std::string& title) {
  return DavError{
      DavErrorKind::kProtocol, 0,
      "服务器没有给出任务“" + title + "”的版本标记（ETag），为免覆盖别处的修改，这项改动暂不上传"};
}

bool stops_the_pass(const DavError& e) {
  switch (e.kind) {
    case DavErrorKind::kUnreachable:
    case DavErrorKind::kCertificate:
    case DavErrorKind::kAuth:
    case DavErrorKind::kCancelled:
    case DavErrorKind::kBadAddress:
    case DavErrorKind::kInsecure:
    case DavErrorKind::kNotCalDav:
      return true;
    default:
      return false;
  }
}

std::string new_task_id() {
  g_autofree char* id = g_uuid_string_random();
  return id;
}

// --- The pass ---------------------------------------------------------------------------------

class Pass {
 public:
  Pass(sqlite3* db, DavClient& client, std::string list_url, int64_t now_ms, PassProgress progress)
      : db_(db),
        client_(client),
        list_(std::move(list_url)),
        now_(now_ms),
        today_(local_day_of(now_ms)),
        progress_(std::move(progress)) {}

  DavResult<PassReport> run() {
    if (auto s = install_sync_schema(db_); !s) return failed(s.error());
    if (auto s = take_in_older_notes(); !s) return failed(s.error());
    reminder_time_ = default_reminder_time(db_);
    if (auto pulled = pull(); !pulled) return pulled.error();
    if (auto pushed = push(); !pushed) return pushed.error();
    if (soft_error_) return *soft_error_;
    return report_;
  }

 private:
  // The local database failed: its own kind, since nothing is wrong with the server.
  DavError failed(const std::string& what) {
    return DavError{DavErrorKind::kDatabase, 0, "本机数据库出错：" + what};
  }

  // A plan synced by a version before notes kept the to-dos' DESCRIPTION in each item's copy of
  // the server's text, but never in the task. It is taken in once, as if it had just come down:
  // as the task's notes (where it has none) and in the base the next merge starts from.
  Status take_in_older_notes() {
    auto ids = items_before_notes(db_);
    if (!ids) return Error{ids.error()};
    SyncTransaction txn(db_);
    if (auto s = txn.begin(); !s) return s;
    for (const std::string& id : *ids) {
      auto item = load_item(db_, id);
      if (!item) return Error{item.error()};
      if (!*item) continue;
      const auto todo = todo_of((*item)->ics);
      const std::optional<std::string> notes = todo ? todo->notes : std::nullopt;
      (*item)->base.notes = notes;
      if (auto s = save_item(db_, id, **item); !s) return s;
      auto local = load_task(db_, id);
      if (!local) return Error{local.error()};
      if (!notes || !*local || (*local)->notes) continue;
      (*local)->notes = notes;
      if (auto s = save_task(db_, **local); !s) return s;
      ++report_.applied;
    }
    if (auto s = mark_notes_taken(db_); !s) return s;
    return txn.commit();
  }

  // --- pull ---

  DavResult<std::monostate> pull() {
    auto marks = read_sync_marks(db_);
    if (!marks) return failed("无法读取同步状态：" + marks.error());
    reconcile_ = marks->reconcile;

    std::vector<DavResource> changed;
    std::vector<std::string> removed;
    std::string new_token;
    bool full = reconcile_ || marks->token.empty();
    if (!full) {
      auto changes = client_.sync_collection(list_, marks->token);
      if (changes) {
        changed = std::move(changes->changed);
        removed = std::move(changes->removed);
        new_token = std::move(changes->token);
      } else if (changes.error().kind == DavErrorKind::kStaleToken ||
                 changes.error().kind == DavErrorKind::kNoSyncReport) {
        full = true;
      } else {
        return changes.error();
      }
    }
    auto known = known_etags(db_);
    if (!known) return failed(known.error());
    const std::map<std::string, std::string>& etag_of = *known;
    auto skipped = skipped_items(db_);
    if (!skipped) return failed(skipped.error());
    auto kept_overrides = override_items(db_);
    if (!kept_overrides) return failed(kept_overrides.error());
    const std::map<std::string, OverrideItem>& overrides = *kept_overrides;
    std::map<std::string, const SkippedItem*> left_alone;
    for (const SkippedItem& s : *skipped) left_alone[s.href] = &s;
    if (full) {
      auto listing = full_listing(new_token);
      if (!listing) return listing.error();
      changed = std::move(listing->members);
      // A listing the server cut short says nothing of what it leaves out: only a complete one
      // tells what is gone.
      if (listing->complete) {
        std::set<std::string> on_server;
        for (const DavResource& r : changed) on_server.insert(r.href);
        for (const auto& [href, etag] : etag_of) {
          if (on_server.count(href) == 0) removed.push_back(href);
        }
        for (const auto& [href, s] : left_alone) {
          if (on_server.count(href) == 0 && etag_of.count(href) == 0) removed.push_back(href);
        }
        for (const auto& [href, o] : overrides) {
          if (on_server.count(href) == 0 && etag_of.count(href) == 0 &&
              left_alone.count(href) == 0) {
            removed.push_back(href);
          }
        }
      }
    }

    // What this side wrote itself, or already has, comes back with the entity tag it knows; a
    // member left alone is read again once it changed. A member listed without an entity tag
    // is fetched every time: only its text tells a change.
    std::vector<std::string> hrefs;
    std::set<std::string> asked;
    const auto ask = [&](const std::string& href) {
      if (asked.insert(href).second) hrefs.push_back(href);
    };
    for (const DavResource& r : changed) {
      const auto alone = left_alone.find(r.href);
      if (!reconcile_ && alone != left_alone.end() && !alone->second->etag.empty()) {
        if (alone->second->etag != r.etag) ask(r.href);
        continue;
      }
      // A member that only changes occurrences is read again once it changed, like a task.
      const auto kept = overrides.find(r.href);
      if (!reconcile_ && kept != overrides.end()) {
        if (r.etag.empty() || kept->second.etag != r.etag) ask(r.href);
        continue;
      }
      const auto it = etag_of.find(r.href);
      if (reconcile_ || it == etag_of.end() || r.etag.empty() || it->second != r.etag) ask(r.href);
    }
    // A copy left alone because another member held its UID takes that one's place when it goes.
    for (const std::string& href : removed) {
      auto id = item_id_at(db_, href);
      if (!id) return failed(id.error());
      if (!*id) continue;
      for (const SkippedItem& s : *skipped) {
        if (!s.uid.empty() && s.uid == **id) ask(s.href);
      }
    }

    std::vector<DavFetched> fetched;
    std::vector<SkippedItem> unfetched;
    if (!hrefs.empty()) {
      auto got = fetch(hrefs, unfetched);
      if (!got) return got.error();
      fetched = std::move(*got);
    }
    // A token stands for every change up to it: it moves only once each of them is here, and
    // otherwise the next pass asks for them again.
    const std::string& token = unfetched.empty() ? new_token : marks->token;
    if (auto applied = apply(fetched, removed, unfetched, token); !applied) {
      return failed(applied.error());
    }
    return std::monostate{};
  }

  // Every member of the list, by sync-collection from no token or, without it, by ETags.
  DavResult<DavListing> full_listing(std::string& new_token) {
    auto all = client_.sync_collection(list_, "");
    if (all) {
      new_token = all->token;
      return DavListing{std::move(all->changed), true};
    }
    if (all.error().kind != DavErrorKind::kNoSyncReport) return all.error();
    new_token.clear();
    return client_.list_etags(list_);
  }

  // The calendars at `hrefs`. A member the multiget leaves out is asked for alone; one that
  // cannot be had either way goes to `unfetched`, with why. One that is gone is left out: the
  // next listing says so.
  DavResult<std::vector<DavFetched>> fetch(const std::vector<std::string>& hrefs,
                                           std::vector<SkippedItem>& unfetched) {
    auto got = client_.fetch(list_, hrefs);
    if (!got) return got.error();
    std::vector<DavFetched> fetched = std::move(*got);
    std::set<std::string> answered;
    for (const DavFetched& f : fetched) answered.insert(f.href);
    for (const std::string& href : hrefs) {
      if (answered.count(href) != 0) continue;
      auto one = client_.get(href);
      if (one) {
        one->href = href;
        fetched.push_back(std::move(*one));
      } else if (stops_the_pass(one.error())) {
        return one.error();
      } else if (one.error().kind != DavErrorKind::kNotFound) {
        unfetched.push_back(
            SkippedItem{href, "", "", "服务器没有给出这一项的内容：" + one.error().message});
      }
    }
    return fetched;
  }

  Status apply(const std::vector<DavFetched>& fetched, const std::vector<std::string>& removed,
               const std::vector<SkippedItem>& unfetched, const std::string& token) {
    SyncTransaction txn(db_);
    if (auto s = txn.begin(); !s) return s;
    removing_ = std::set<std::string>(removed.begin(), removed.end());
    for (const DavFetched& f : fetched) {
      if (auto s = apply_remote(f); !s) return s;
    }
    for (const std::string& href : removed) {
      if (auto s = apply_removal(href); !s) return s;
    }
    // Once every task of the pass is here, so that a series and the member that completes one
    // of its occurrences may come in either order.
    if (auto s = apply_overrides(); !s) return s;
    for (const SkippedItem& s : unfetched) {
      if (auto saved = save_skipped(db_, s); !saved) return saved;
    }
    if (reconcile_) {
      // Tasks only here go up; nothing is deleted on either side.
      if (auto s = finish_reconcile(db_); !s) return s;
    }
    if (auto s = save_sync_token(db_, token); !s) return s;
    auto left = skipped_items(db_);
    if (!left) return Error{left.error()};
    report_.skipped.clear();
    for (const SkippedItem& s : *left) report_.skipped.push_back(SkippedMember{s.href, s.reason});
    return txn.commit();
  }

  bool removing(const std::string& href) const {
    return std::any_of(removing_.begin(), removing_.end(),
                       [&](const std::string& gone) { return same_member(gone, href); });
  }

  // A member that the pass leaves alone on the server, and names in its report.
  Status leave_alone(const DavFetched& f, const std::string& reason, const std::string& uid = {}) {
    if (auto s = drop_override(db_, f.href); !s) return s;
    return save_skipped(db_, SkippedItem{f.href, f.etag, uid, reason});
  }

  // A member that holds no task, only changed occurrences of a series kept apart from it: it is
  // remembered by its entity tag, and its occurrences count once the pass's tasks are here.
  Status keep_override(const DavFetched& f, const IcsImport& parsed) {
    // When it held a task before, that task has left the server.
    if (auto s = apply_removal(f.href); !s) return s;
    for (const ImportedOverride& o : parsed.overrides) overrides_.push_back(o);
    return save_override(db_, OverrideItem{f.href, f.etag, parsed.overrides.front().uid, f.ics});
  }

  // The completed occurrences the pass read, and those read before for a series that only now
  // came from the server, each on the series here whose current occurrence it is, in day order
  // so that two completed in a row both count. (One read twice does no harm: once the series
  // moved, it is no longer its current occurrence.)
  Status apply_overrides() {
    if (!arrived_.empty()) {
      auto kept = override_items(db_);
      if (!kept) return Error{kept.error()};
      for (const auto& [href, item] : *kept) {
        if (arrived_.count(item.uid) == 0) continue;
        auto parsed = read_icalendar(item.ics);
        if (!parsed) continue;  // it was read when kept; a reader that changed may differ
        for (const ImportedOverride& o : parsed->overrides) overrides_.push_back(o);
      }
    }
    std::stable_sort(
        overrides_.begin(), overrides_.end(),
        [](const ImportedOverride& a, const ImportedOverride& b) { return a.day < b.day; });
    for (const ImportedOverride& o : overrides_) {
      if (auto s = apply_override(o); !s) return s;
    }
    overrides_.clear();
    arrived_.clear();
    return ok_status();
  }

  // A series whose current occurrence another app completed moves on to its next one, as a
  // completion here moves it, or ends; the change goes up so that the server's series moves
  // too. An open occurrence, one of another day, or one of a series not here changes nothing.
  Status apply_override(const ImportedOverride& o) {
    if (!o.completed) return ok_status();
    auto loaded = load_task(db_, o.uid);
    if (!loaded) return Error{loaded.error()};
    if (!*loaded) return ok_status();
    Task series = **loaded;
    if (!series.rule || series.completed || occurrence_day(series) != o.day) return ok_status();
    auto step = step_series(*series.rule, o.day, std::max(o.day, today_));
    // A rule the series cannot be stepped by keeps it on its day, where the user sees it and
    // can complete it by hand.
    if (!step) return ok_status();
    if (step->next) {
      series.date = step->next;
      series.original_date = step->next;
      series.rule = step->rule;
    } else {
      series.completed = true;
      series.date = o.day;
      series.original_date = o.day;
    }
    if (auto s = save_task(db_, series); !s) return s;
    ++report_.applied;
    // The pass's writes are no local change to the triggers: this one is queued by hand.
    return queue_task(db_, series.id);
  }

  Status apply_remote(const DavFetched& f) {
    // The UID is only known once the calendar is read: the item is found by its href first.
    auto by_href = item_id_at(db_, f.href);
    if (!by_href) return Error{by_href.error()};
    std::string why;
    auto parsed = read_icalendar(f.ics);
    const auto todo = todo_of(parsed, &why);
    if (!todo && parsed && !parsed->overrides.empty()) return keep_override(f, *parsed);
    if (!todo) return leave_alone(f, why);  // no to-do Lumaro can show
    if (*by_href && **by_href != *todo->id) {
      return leave_alone(f, "UID 与上次同步时不同，对应不到原来的任务");
    }
    const std::string id = by_href->value_or(*todo->id);
    auto loaded_item = load_item(db_, id);
    if (!loaded_item) return Error{loaded_item.error()};
    const std::optional<SyncItem>& item = *loaded_item;
    // One member is one task: a UID that another member still holds stays with that one, and
    // this copy is left alone, or the task would take each copy's text in turn.
    if (item && !same_member(item->href, f.href) && !removing(item->href)) {
      return leave_alone(f, "UID 与 " + last_segment(item->href) + " 相同，只同步了那一项", id);
    }
    if (auto s = drop_skipped(db_, f.href); !s) return s;
    if (auto s = drop_override(db_, f.href); !s) return s;
    auto loaded_task = load_task(db_, id);
    if (!loaded_task) return Error{loaded_task.error()};
    const std::optional<Task>& local = *loaded_task;
    const std::optional<Task> remote =
        remote_task(db_, *todo, item ? &*item : nullptr, local ? &*local : nullptr, now_);
    auto seq = queued_seq(db_, id);
    if (!seq) return Error{seq.error()};

    SyncItem updated{f.href, f.etag, f.ics, *remote};
    if (!local) arrived_.insert(id);
    if (reconcile_) {
      if (!local) {
        if (auto s = save_task(db_, *remote); !s) return s;
        ++report_.applied;
      } else if (*local != *remote) {
        // This side wins: it goes up over the server's version.
        if (auto s = queue_task(db_, id); !s) return s;
      }
    } else if (!*seq) {
      if (local != remote) {
        if (auto s = save_task(db_, *remote); !s) return s;
        ++report_.applied;
      }
    } else if (!local) {
      if (item && same_synced_fields(*remote, item->base)) {
        // Deleted here, saved again there without an edit: the delete goes up, over the
        // server's new version.
        return save_item(db_, id, updated);
      }
      // Deleted here, changed there: the change wins, and the task comes back.
      if (auto s = save_task(db_, *remote); !s) return s;
      if (auto s = dequeue(db_, id); !s) return s;
      ++report_.applied;
    } else {
      const Task base = item ? item->base : *remote;
      auto outcome = merge_task(base, *local, *remote, new_task_id);
      if (outcome.merged != *local) {
        if (auto s = save_task(db_, outcome.merged); !s) return s;
        ++report_.applied;
      }
      if (outcome.local_copy) {
        if (auto s = add_conflict_copy(db_, *outcome.local_copy); !s) return s;
        ++report_.conflicts;
        ++report_.applied;
      }
      if (outcome.merged == *remote) {
        if (auto s = dequeue(db_, id); !s) return s;
      }
    }
    return save_item(db_, id, updated);
  }

  Status apply_removal(const std::string& href) {
    if (auto s = drop_skipped(db_, href); !s) return s;
    if (auto s = drop_override(db_, href); !s) return s;
    auto by_href = item_id_at(db_, href);
    if (!by_href) return Error{by_href.error()};
    if (!*by_href) return ok_status();
    const std::string id = **by_href;
    if (auto s = drop_item(db_, id); !s) return s;
    auto local = load_task(db_, id);
    if (!local) return Error{local.error()};
    auto seq = queued_seq(db_, id);
    if (!seq) return Error{seq.error()};
    if (!*local) return dequeue(db_, id);
    if (reconcile_ || *seq) {
      // Changed here, deleted there (or restored here): the task goes up again.
      return queue_task(db_, id);
    }
    if (auto s = delete_task(db_, id); !s) return s;
    ++report_.applied;
    return ok_status();
  }

  // --- push ---

  DavResult<std::monostate> push() {
    auto queued = queued_changes(db_);
    if (!queued) return failed(queued.error());
    const int total = static_cast<int>(queued->size());
    int done = 0;
    if (progress_ && total > 0) progress_(done, total);
    for (const QueuedChange& change : *queued) {
      auto pushed = push_one(change.id, change.seq);
      if (!pushed) {
        if (stops_the_pass(pushed.error())) return pushed.error();
        soft_error_ = pushed.error();
      }
      if (progress_) progress_(++done, total);
    }
    return std::monostate{};
  }

  // The entity tag a change to `item` goes up with. Without a stored one (the server listed
  // none), a GET reads the member: a text other than the stored one is another's change,
  // answered as a failed precondition so that it is merged first; a member the GET names no
  // tag for cannot be changed safely.
  DavResult<std::string> condition_for(const SyncItem& item) {
    if (!item.etag.empty()) return item.etag;
    auto got = client_.get(item.href);
    if (!got) return got.error();
    if (got->ics != item.ics) {
      return DavError{DavErrorKind::kPrecondition, 0, "服务器上的这一项已在别处改过"};
    }
    if (got->etag.empty()) return no_condition(item.base.title);
    return std::move(got->etag);
  }

  DavResult<std::monostate> push_one(const std::string& id, int64_t seq) {
    // A 412 is merged and tried again; a server that keeps changing the task waits for the next
    // pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto local = load_task(db_, id);
      auto item = load_item(db_, id);
      if (!local || !item) return failed(!local ? local.error() : item.error());
      if (!*local) return push_delete(id, seq, *item);

      std::string href;
      Result<std::string> ics = Error{""};
      if (*item) {
        href = (*item)->href;
        ics = update_vtodo((*item)->ics, task_json((*item)->base), task_json(**local), now_,
                           reminder_time_);
        if (ics && *ics == (*item)->ics) return finish(id, seq, std::nullopt);
      } else {
        href = href_for(list_, id);
        ics = write_vtodo(task_json(**local), now_, reminder_time_);
      }
      if (!ics) {
        // A task the calendar cannot carry (a day beyond its years, say) stays queued here.
        return DavError{DavErrorKind::kProtocol, 0,
                        "任务“" + (*local)->title + "”无法上传：" + ics.error()};
      }
      DavResult<std::string> put = std::string();
      if (*item) {
        const auto if_match = condition_for(**item);
        put = if_match ? client_.put(href, *ics, *if_match) : if_match;
      } else {
        put = client_.put(href, *ics, std::nullopt);
      }
      if (put) {
        std::string etag = *put;
        if (etag.empty()) {
          auto got = client_.get(href);
          if (got) etag = got->etag;
        }
        ++report_.uploaded;
        return finish(id, seq, SyncItem{href, etag, *ics, **local});
      }
      const DavError& error = put.error();
      if (error.kind != DavErrorKind::kPrecondition && error.kind != DavErrorKind::kNotFound) {
        return error;
      }
      auto merged = merge_with_server(id, seq, href, **local);
      if (!merged) return merged.error();
      if (!*merged) return std::monostate{};
    }
    return std::monostate{};
  }

  // Someone else changed (or removed) the to-do: the server's version is merged in here.
  // Answers whether the merged task still has to go up.
  DavResult<bool> merge_with_server(const std::string& id, int64_t seq, const std::string& href,
                                    const Task& local) {
    auto got = client_.get(href);
    SyncTransaction txn(db_);
    if (auto s = txn.begin(); !s) return failed(s.error());
    auto now_seq = queued_seq(db_, id);
    if (!now_seq) return failed(now_seq.error());
    if (*now_seq != seq) return false;  // changed again meanwhile: the next pass takes it
    if (!got) {
      if (got.error().kind != DavErrorKind::kNotFound) return got.error();
      // Gone from the server while changed here: the change goes up as a new to-do.
      if (auto s = drop_item(db_, id); !s) return failed(s.error());
      if (auto s = txn.commit(); !s) return failed(s.error());
      return true;
    }
    auto item = load_item(db_, id);
    if (!item) return failed(item.error());
    auto remote = remote_task(db_, got->ics, *item ? &**item : nullptr, &local, now_);
    if (!remote) {
      return DavError{DavErrorKind::kProtocol, 0, "服务器上的任务无法读取：" + href};
    }
    const Task base = *item ? (*item)->base : *remote;
    auto outcome = merge_task(base, local, *remote, new_task_id);
    if (outcome.merged != local) {
      if (auto s = save_task(db_, outcome.merged); !s) return failed(s.error());
      ++report_.applied;
    }
    if (outcome.local_copy) {
      if (auto s = add_conflict_copy(db_, *outcome.local_copy); !s) return failed(s.error());
      ++report_.conflicts;
      ++report_.applied;
    }
    if (auto s = save_item(db_, id, SyncItem{got->href, got->etag, got->ics, *remote}); !s) {
      return failed(s.error());
    }
    const bool differs = outcome.merged != *remote;
    if (!differs) {
      if (auto s = dequeue(db_, id, seq); !s) return failed(s.error());
    }
    if (auto s = txn.commit(); !s) return failed(s.error());
    return differs;
  }

  DavResult<std::monostate> push_delete(const std::string& id, int64_t seq,
                                        std::optional<SyncItem> item) {
    if (!item) return finish(id, seq, std::nullopt);
    // A 412 with no edit behind it is tried again over the new version; a server that keeps
    // changing the to-do waits for the next pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto if_match = condition_for(*item);
      const DavResult<std::monostate> removed = if_match
                                                    ? client_.remove(item->href, *if_match)
                                                    : DavResult<std::monostate>(if_match.error());
      if (removed || removed.error().kind == DavErrorKind::kNotFound) {
        ++report_.uploaded;
        return finish(id, seq, std::nullopt, true);
      }
      if (removed.error().kind != DavErrorKind::kPrecondition) return removed.error();
      auto got = client_.get(item->href);
      if (!got) {
        if (got.error().kind != DavErrorKind::kNotFound) return got.error();
        return finish(id, seq, std::nullopt, true);
      }
      auto remote = remote_task(db_, got->ics, &*item, nullptr, now_);
      SyncTransaction txn(db_);
      if (auto s = txn.begin(); !s) return failed(s.error());
      auto now_seq = queued_seq(db_, id);
      if (!now_seq) return failed(now_seq.error());
      if (*now_seq != seq) return std::monostate{};
      if (remote && same_synced_fields(*remote, item->base)) {
        // Saved again there without an edit: the delete goes again, over that version.
        item = SyncItem{got->href, got->etag, got->ics, *remote};
        if (auto s = save_item(db_, id, *item); !s) return failed(s.error());
        if (auto s = txn.commit(); !s) return failed(s.error());
        continue;
      }
      // Changed there, deleted here: the change wins, and the task comes back.
      if (remote) {
        if (auto s = save_task(db_, *remote); !s) return failed(s.error());
        if (auto s = save_item(db_, id, SyncItem{got->href, got->etag, got->ics, *remote}); !s) {
          return failed(s.error());
        }
        ++report_.applied;
      }
      if (auto s = dequeue(db_, id, seq); !s) return failed(s.error());
      if (auto s = txn.commit(); !s) return failed(s.error());
      return std::monostate{};
    }
    return std::monostate{};
  }

  // Records what the server now holds and takes the queue row off, unless the task changed
  // again since the pass read it.
  DavResult<std::monostate> finish(const std::string& id, int64_t seq,
                                   const std::optional<SyncItem>& item, bool drop = false) {
    SyncTransaction txn(db_);
    if (auto s = txn.begin(); !s) return failed(s.error());
    if (item) {
      if (auto s = save_item(db_, id, *item); !s) return failed(s.error());
    } else if (drop) {
      if (auto s = drop_item(db_, id); !s) return failed(s.error());
    }
    if (auto s = dequeue(db_, id, seq); !s) return failed(s.error());
    if (auto s = txn.commit(); !s) return failed(s.error());
    return std::monostate{};
  }

  sqlite3* db_;
  DavClient& client_;
  std::string list_;
  int64_t now_;
  int64_t today_;  // the local day at now_
  int reminder_time_ = kDefaultReminderTime;  // for the alarms of tasks without a time
  PassProgress progress_;
  bool reconcile_ = false;
  std::set<std::string> removing_;           // the hrefs the pass's pull removes
  std::vector<ImportedOverride> overrides_;  // the changed occurrences the pass read
  std::set<std::string> arrived_;            // the tasks the pass brought that were not here
  PassReport report_;
  std::optional<DavError> soft_error_;
};

}  // namespace

DavResult<PassReport> run_sync_pass(sqlite3* db, DavClient& client, const std::string& list_url,
                                    int64_t now_ms, const PassProgress& progress) {
  return Pass(db, client, list_url, now_ms, progress).run();
}

}  // namespace lumaro
