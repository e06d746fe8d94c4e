// placeholder until the libcurl client lands
#include "base/http.hpp"
namespace base::http {
Result<Response> send(const Request& req) { return fail(req.method + " \"" + req.url + "\": no HTTP client yet"); }
// Ignores the descriptor and the progress callback and answers as send does, failing the same way.
Result<Response> sendToFile(const Request& req, int, const Progress&) { return send(req); }
std::string formEncode(std::vector<std::pair<std::string, std::string>>) { return {}; }
}
