// The configuration file "norvane.json": every persistent setting, read and
// written as one record. Every change is a read-modify-write of the whole
// file under configMu; the file is replaced atomically and readable by its
// owner only (it holds passwords).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace norvane::app {

struct windowConfig {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  bool maximized = false;
};

struct historyEntry {
  std::string code;
  std::string name;
  std::string pass;
  int64_t added = 0;  // seconds since 1970-01-01 UTC
  bool starred = false;
};

struct fvPathCfg {
  std::string local;
  std::string remote;
};

struct appConfig {
  std::string code;
  std::string passEnc;
  bool passLocked = false;
  std::string port;
  // The local server's per-start access token, written and removed with the
  // port so that a second instance of the same user can reach this one.
  std::string token;
  std::optional<windowConfig> window;  // carried from read to write unchanged
  std::string theme;
  bool autoStart = false;
  std::string machineName;
  std::vector<historyEntry> history;
  std::vector<historyEntry> favorites;
  bool betaUpdates = false;
  std::map<std::string, fvPathCfg> fvPaths;
};

base::OrderedJson configToJson(const appConfig& cfg);
// Fails when a known key holds a value of the wrong type.
base::Result<appConfig> configFromJson(const base::Json& json);

// The caller holds configMu. A missing, unreadable or undecodable file gives
// an all-empty record; an undecodable one is first copied aside to
// "norvane.json.invalid" so that the next write cannot lose its settings.
appConfig loadConfigLocked();
// The caller holds configMu. A write error is ignored.
void saveConfigLocked(const appConfig& cfg);

appConfig loadConfig();
// One read-modify-write under configMu.
void updateConfig(const std::function<void(appConfig&)>& change);

void saveTheme(const std::string& theme);
void saveMachineName(const std::string& name);
void saveBetaUpdates(bool enabled);
// The port and the access token of the local server are recorded together.
void savePortToConfig(const std::string& port, const std::string& token = "");
void removePortFromConfig();
std::string loadPortFromConfig();
std::string loadTokenFromConfig();

// "machine_name" when set, else the system's host name, else "".
std::string loadMachineName();

std::optional<fvPathCfg> loadFVPaths(const std::string& hostName);
void saveFVPaths(const std::string& hostName, const std::string& localPath, const std::string& remotePath);

}  // namespace norvane::app
