// Start/stop bookkeeping of the page controllers that run one job at a time
// (log capture, pairing): a repeated start or an idle stop gets the same log
// line and the same answer on every page.
#pragma once

#include <QString>

#include <atomic>
#include <functional>

namespace single_run {

// Where the answer goes: the controller's progress signal.
using Report = std::function<void(const QString&)>;

// The lines come translated by the caller: each page's texts belong to its
// controller's translation context.
// Marks a run as started; false, after telling `report` `repeated_line`, when one already is.
bool Begin(std::atomic<bool>& running, const QString& repeated_line, const Report& report);
// Marks the run as stopped and reports `stopping_line`; when none was running, `idle_line`.
void End(std::atomic<bool>& running, const QString& stopping_line, const QString& idle_line, const Report& report);

}  // namespace single_run
