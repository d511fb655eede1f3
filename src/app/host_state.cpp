/*
 * Defines, with their starting values, the shared relay registration state and viewer-session
 * facts that are used under globalMu, plus hostForceJpeg as an atomic; runningElevated reports
 * root when the effective user id is 0.
 */
#include "app/host_state.h"

#include <unistd.h>

namespace norvane::app {

std::shared_ptr<signal::Client> hostSigClient;
relayClock::time_point lastRelayPong;
bool elevateResumeFailed = false;
std::vector<std::string> hostTURNURLs;
std::string hostTURNUser;
std::string hostTURNPass;
std::map<std::string, std::string> pendingAgentNames;
std::map<std::string, std::string> pendingAgentSessions;
std::set<std::string> admittedAgents;
bool hostNextOfferRelayOnly = false;
int inputLogCount = 0;
std::optional<std::string> resumeTokenCh;
std::atomic<int> hostForceJpeg{0};

std::shared_ptr<signal::Client> agentSigClient;
std::string remoteHostVersion;
bool remoteHostElevated = false;

bool runningElevated() { return ::geteuid() == 0; }

}  // namespace norvane::app
