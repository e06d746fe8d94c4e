# Build-time settings. Packaging and other builds set these by name; the
# defaults are placeholders under the reserved .example domain.
set(NUVRA_VERSION "0.2.54" CACHE STRING "launcher version")
set(NUVRA_ENGINE_VERSION "1.18.30" CACHE STRING "pinned engine version")
set(NUVRA_ENGINE_ARCHIVE "" CACHE FILEPATH "engine release archive carried in the binary (empty: fetch the pinned release)")
set(NUVRA_SERVICE_URL "https://agent.nuvra.example" CACHE STRING "origin of the release server and the key service")
set(NUVRA_ISSUER_URL "https://login.nuvra.example/application/o/nuvra-agent" CACHE STRING "identity provider issuer")
set(NUVRA_GATEWAY_URL "https://llm.nuvra.example/v1" CACHE STRING "LLM gateway base URL")
set(NUVRA_GITHUB_API_URL "https://api.github.com" CACHE STRING "GitHub REST API origin")
set(NUVRA_GITHUB_DOWNLOAD_URL "https://github.com" CACHE STRING "GitHub download origin")
set(NUVRA_RELEASE_PUBKEY "" CACHE STRING "Minisign public key of releases (empty: every update is refused)")
set(NUVRA_CLIENT_ID "nuvra-agent-cli" CACHE STRING "OAuth client id")
