#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <functional>
#include <optional>

class QWidget;

// The reminder sheet of the action runner: "When should we remind you?" with the quick times
// of now (keys "remind-today", "remind-tomorrow", "remind-nextMonday") and "Custom…"
// ("remind-custom"), which asks for a date, then a time. It completes with the chosen local
// time, or none when the sheet was dismissed. Cancelling either picker leaves the sheet open.
namespace RemindSheet {
// Asks for a date between `first` and `last`, starting at `initial`.
using DatePicker = std::function<QCoro::Task<std::optional<QDate>>(QWidget *context, QDate first, QDate initial, QDate last)>;
// Asks for a time of day, starting at `initial`.
using TimePicker = std::function<QCoro::Task<std::optional<QTime>>(QWidget *context, QTime initial)>;

QCoro::Task<std::optional<QDateTime>> ask(QWidget *context, QDateTime now);
// Installs the sheet as the action runner's reminder picker (on the system clock).
void install();

// Test hooks: the pickers the custom entry uses (default: modal date and time dialogs).
void setPickers(DatePicker date, TimePicker time);
} // namespace RemindSheet
