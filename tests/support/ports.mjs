// The loopback build of the launcher (NUVRA_AGENT_BIN) has these services
// built in; the ports are fixed in src/settings/CMakeLists.txt. Services whose
// address the launcher also takes from the environment use free ports instead.
export const GATEWAY_PORT = 47801;
export const GITHUB_API_PORT = 47802;
export const GITHUB_DOWNLOAD_PORT = 47803;
export const SERVICE_PORT = 47804;
export const ISSUER_PORT = 47805;
