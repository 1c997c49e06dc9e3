// The check of plug-ins loaded together into one host: what two of them
// register under one name, and the frame bytes two pre-transmit callbacks of
// one identifier both write (found by probe frames through each plug-in's
// callbacks alone).
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/validation/validation.h"

namespace host_simulator {
namespace {

// Type code 0 reads as integer and every other code as text.
const char* kind_word(int type_code) { return type_code == 0 ? "integer" : "text"; }

std::string joined(const std::vector<std::string>& words, const std::string& between) {
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : between) + word;
  }
  return text;
}

// The data bytes that `session`'s pre-transmit callbacks for `id` change in any
// of a few probe frames, run as the host runs them for that plug-in alone.
std::set<int> bytes_written(const Session& session, std::int32_t id) {
  // A byte counts as written only if it differs after the callbacks, so a callback that stores a
  // value the frame already held goes unseen. Four fills, each tried as a constant frame and as a
  // rising one, make such a write unlikely to hide. For fill 0xFF the rising frame holds 0xFF,
  // 0x10, 0x21 and so on, the sum wrapping at 256.
  static const std::uint8_t kFills[] = {0x00, 0xFF, 0x5A, 0xA5};
  std::set<int> written;
  const PluginScope plugin(session.named());
  for (const std::uint8_t fill : kFills) {
    for (int counting = 0; counting < 2; ++counting) {
      _TCAN frame{};
      frame.init_w_std_id(id, 8);
      // Identifiers up to 0x7FF fit the 11-bit standard format; larger ones are marked extended.
      frame.set_is_std(id <= 0x7FF);
      for (int i = 0; i < 8; ++i) {
        frame.data[i] = static_cast<std::uint8_t>(counting != 0 ? fill + i * 0x11 : fill);
      }
      const _TCAN before = frame;
      // Every callback of this session registered for the identifier runs on the same frame in
      // registration order, so the set shows their combined effect. Other plug-ins' callbacks are
      // not run here.
      for (const FrameCallback& callback : session.description().can_pretx) {
        if (callback.can_id == id) {
          call_ability(callback.name,
                       [&] { reinterpret_cast<void (*)(_TCAN*)>(callback.address)(&frame); });
        }
      }
      for (int i = 0; i < 8; ++i) {
        if (frame.data[i] != before.data[i]) {
          written.insert(i);
        }
      }
    }
  }
  return written;
}

std::string bytes_text(const std::set<int>& bytes) {
  std::string text = bytes.size() == 1 ? "byte " : "bytes ";
  bool first = true;
  for (const int b : bytes) {
    text += (first ? "" : ", ") + std::to_string(b);
    first = false;
  }
  return text;
}

// Names are reported in the order they were first registered, not in the map's alphabetical order.
// Unlike check_names, a plug-in that registers one name twice adds two holders here. Differing
// kinds fail the check; a single kind for all holders gives only a warning.
void check_variables(const std::vector<std::unique_ptr<Session>>& sessions, CheckResult& result,
                     std::vector<std::string>& warnings) {
  struct Holder {
    std::string plugin;
    int type_code;
  };
  std::map<std::string, std::vector<Holder>> by_name;
  std::vector<std::string> order;
  for (const auto& session : sessions) {
    for (const VariableAbility& v : session->description().variables) {
      auto& holders = by_name[v.name];
      if (holders.empty()) {
        order.push_back(v.name);
      }
      holders.push_back({session->label(), v.type_code});
    }
  }
  for (const std::string& name : order) {
    const auto& holders = by_name[name];
    if (holders.size() < 2) {
      continue;
    }
    std::vector<std::string> who;
    bool kinds_differ = false;
    for (const Holder& h : holders) {
      who.push_back(h.plugin + " (" + kind_word(h.type_code) + ")");
      // Each holder's kind is compared with the first holder's.
      kinds_differ = kinds_differ || h.type_code != holders.front().type_code;
    }
    if (kinds_differ) {
      result.status = CheckStatus::failed;
      result.details.push_back("system variable " + name + " is registered as different kinds by " +
                               joined(who, " and ") + "; the host keeps it as the first one's");
    } else {
      warnings.push_back("system variable " + name + " is registered by " + joined(who, " and ") +
                         "; they share it");
    }
  }
}

// `list` picks which vector of the description to read and `key_of` turns an item into its name,
// so one routine serves custom functions and shortcuts alike. A key held by two or more plug-ins
// gives one warning, never a failure.
template <class Item, class KeyOf>
void check_names(const std::vector<std::unique_ptr<Session>>& sessions,
                 std::vector<Item> PluginDescription::*list, KeyOf key_of, const std::string& what,
                 const std::string& consequence, std::vector<std::string>& warnings) {
  std::map<std::string, std::vector<std::string>> by_key;
  std::vector<std::string> order;
  for (const auto& session : sessions) {
    std::set<std::string> own;  // one plug-in registering a key twice is its own business
    for (const Item& item : session->description().*list) {
      const std::string key = key_of(item);
      if (!own.insert(key).second) {
        continue;
      }
      auto& holders = by_key[key];
      if (holders.empty()) {
        order.push_back(key);
      }
      holders.push_back(session->label());
    }
  }
  for (const std::string& key : order) {
    const auto& holders = by_key[key];
    if (holders.size() > 1) {
      std::vector<std::string> qualified;
      for (const std::string& h : holders) {
        qualified.push_back(h + ":" + key);
      }
      // Only the first %q in the consequence is replaced by the qualified names. A function f of
      // plug-ins A and B gives "call A:f or B:f".
      std::string text = consequence;
      const std::size_t at = text.find("%q");
      if (at != std::string::npos) {
        text.replace(at, 2, joined(qualified, " or "));
      }
      warnings.push_back(what + " " + key + " is registered by " + joined(holders, " and ") + "; " +
                         text);
    }
  }
}

void check_pretransmit(const std::vector<std::unique_ptr<Session>>& sessions,
                       void (*progress)(const std::string&), std::vector<std::string>& warnings) {
  // Callbacks are visited session by session, so comparing with the last holder is enough to add
  // each session once per identifier.
  std::map<std::int32_t, std::vector<const Session*>> by_id;  // each plug-in once, in load order
  for (const auto& session : sessions) {
    for (const FrameCallback& callback : session->description().can_pretx) {
      auto& holders = by_id[callback.can_id];
      if (holders.empty() || holders.back() != session.get()) {
        holders.push_back(session.get());
      }
    }
  }
  // The buffer holds "0x", eight hex digits of a 32-bit identifier and the null.
  char id_text[16];
  // The map visits identifiers in ascending order, so the warnings come in that order.
  for (const auto& [id, holders] : by_id) {
    if (holders.size() < 2) {
      continue;
    }
    std::snprintf(id_text, sizeof id_text, "0x%X", static_cast<unsigned>(id));
    std::vector<std::set<int>> written;
    for (const Session* session : holders) {
      if (progress != nullptr) {
        progress("probing " + session->label() + "'s pre-transmit callbacks for " + id_text);
      }
      written.push_back(bytes_written(*session, id));
    }
    // Each pair is compared once, with a as the earlier-loaded plug-in, which is why b's label is
    // named as having the last word.
    for (std::size_t a = 0; a < holders.size(); ++a) {
      for (std::size_t b = a + 1; b < holders.size(); ++b) {
        std::set<int> both;
        for (const int byte : written[a]) {
          if (written[b].count(byte) != 0) {
            both.insert(byte);
          }
        }
        if (!both.empty()) {
          warnings.push_back("pre-transmit callbacks of " + holders[a]->label() + " and " +
                             holders[b]->label() + " both write data " + bytes_text(both) +
                             " of identifier " + id_text + "; " + holders[b]->label() +
                             "'s, loaded later, have the last word");
        }
      }
    }
  }
}

}  // namespace

const CheckInfo& plugin_set_check() {
  static const CheckInfo kCheck{
      "plugins-together",
      "the plug-ins load into one host together; what two of them register under one name, and "
      "the frame bytes two pre-transmit callbacks both write"};
  return kCheck;
}

CheckResult check_plugin_set(const std::vector<std::string>& paths,
                             void (*progress)(const std::string&)) {
  CheckResult result;
  result.name = plugin_set_check().name;
  result.description = plugin_set_check().description;
  SimulatedHost host;
  std::vector<std::unique_ptr<Session>> sessions;
  const std::vector<std::string> labels = plugin_labels(paths);
  std::vector<std::string> warnings;
  try {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (progress != nullptr) {
        progress("loading " + paths[i] + " beside the plug-ins before it");
      }
      std::string error;
      // Every session after the first is opened with the first session passed in. Each one is
      // attached to the host before the next opens, so each loads beside those before it.
      auto session = Session::open(paths[i], host, error,
                                   sessions.empty() ? nullptr : sessions.front().get(), labels[i]);
      // A plug-in that fails to open ends the check at once with its error, and no name checks
      // run.
      if (!session) {
        result.status = CheckStatus::failed;
        result.details.push_back(error);
        return result;
      }
      host.attach(*session);
      sessions.push_back(std::move(session));
    }
    check_variables(sessions, result, warnings);
    check_names(
        sessions, &PluginDescription::custom_functions,
        [](const CustomFunction& f) { return f.name; }, "custom function",
        "a bare call is refused: call %q", warnings);
    check_names(
        sessions, &PluginDescription::shortcuts, [](const ShortcutCallback& s) { return s.keys; },
        "shortcut", "a press runs each plug-in's callback, in load order", warnings);
    check_pretransmit(sessions, progress, warnings);
  } catch (const AbilityFault& fault) {
    result.status = CheckStatus::failed;
    result.details.push_back(fault_line(fault));
  }
  // Warnings only lower a passed result. A failure from differing variable kinds or from a fault
  // stays failed.
  if (!warnings.empty() && result.status == CheckStatus::passed) {
    result.status = CheckStatus::warning;
  }
  result.details.insert(result.details.end(), warnings.begin(), warnings.end());
  while (!sessions.empty()) {  // the last loaded unloads first
    sessions.pop_back();
  }
  return result;
}

}  // namespace host_simulator
