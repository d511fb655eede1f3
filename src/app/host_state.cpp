#include "app/host_state.h"

#include <unistd.h>

namespace norvane::app {

std::shared_ptr<signal::Client> hostSigClient;
relayClock::time_point lastRelayPong;
bool elevateResumeFailed = false;
std::vector<std::string> hostTURNURLs;
std::string hostTURNUser;
std::string hostTURNPass;

std::shared_ptr<signal::Client> agentSigClient;
std::string remoteHostVersion;
bool remoteHostElevated = false;

bool runningElevated() { return ::geteuid() == 0; }

}  // namespace norvane::app
