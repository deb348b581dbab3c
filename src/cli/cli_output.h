// What marlix-cli prints. Text mode (the default) is for people: lines on
// stdout, diagnostics on stderr. --json turns everything a command prints into
// one JSON object per line on stdout, so a script reads one stream:
//
//   cliOut(line)     text: line on stdout     json: {"event":"line","text":line}
//   cliErr(line)     text: line on stderr     json: {"event":"error","text":line}
//   cliNotice(line)  text: line on stderr     json: {"event":"notice","text":line}
//   cliEvent(e, t)   text: t on stdout        json: e as it is
//   cliEvent(e)      text: nothing            json: e as it is
//
// and the run ends with exactly one {"event":"result","code":N, ...fields},
// N being the exit status. Commands need not know the mode; those with facts
// worth a field use cliEvent and cliResultField. All of it may be called from
// any thread.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <string>

void cliSetJsonOutput(bool on);
bool cliJsonOutput();

// Prints a line on stdout / stderr (UTF-8); in JSON mode a "line" / "error" event.
void cliOut(const QString& line);
void cliErr(const QString& line);
// A line for the person watching, not a failure (e.g. "waiting for the dongle"):
// stderr in text mode, a "notice" event in JSON mode.
void cliNotice(const QString& line);

// A structured event; it must have an "event" name. The second form prints text
// (as cliOut does) in text mode.
void cliEvent(const nlohmann::json& event);
void cliEvent(const nlohmann::json& event, const QString& text);
// A field of the final result object (JSON mode only).
void cliResultField(const std::string& key, const nlohmann::json& value);

// Ends the run: in JSON mode writes the result object. Returns code. Lines printed
// later (while things are torn down) go to stderr as text.
int cliFinish(int code);

// Raw text on stdout in text mode (no line feed added); nothing in JSON mode.
void cliWriteRaw(const std::string& text);
