// An OpenAI-compatible gateway stand-in: lists one model and streams a fixed
// answer as chat-completion chunks. It records what it was sent, so a test can
// check the bearer key and the model the engine used.
import { startLoopbackServer } from './loopback_server.mjs';

export const MODEL = 'nuvra-code';

function chunk(id, delta, finish = null) {
  return `data: ${JSON.stringify({
    id, object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model: MODEL,
    choices: [{ index: 0, delta, finish_reason: finish }],
  })}\n\n`;
}

// Options: port (0 = any), tls (HTTPS with the test CA; default true), key (the
// only bearer key accepted; any when absent), answer (text or function of the
// request body), host.
export async function startGateway({ port = 0, tls = true, key, answer = 'Hello from the Nuvra gateway stub.', host = '127.0.0.1' } = {}) {
  const requests = [];
  const handler = (req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const auth = req.headers.authorization ?? '';
      let json;
      try { json = body ? JSON.parse(body) : undefined; } catch { json = undefined; }
      requests.push({ method: req.method, path: req.url, authorization: auth, body: json });
      if (key !== undefined && auth !== `Bearer ${key}`) {
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'invalid api key', type: 'invalid_request_error' } }));
        return;
      }
      const url = new URL(req.url, 'http://stub');
      if (req.method === 'GET' && url.pathname === '/v1/models') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: MODEL, object: 'model', owned_by: 'nuvra' }] }));
        return;
      }
      if (req.method === 'POST' && url.pathname === '/v1/chat/completions') {
        const text = typeof answer === 'function' ? answer(json) : answer;
        const id = `chatcmpl-${requests.length}`;
        if (json?.stream) {
          res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
          res.write(chunk(id, { role: 'assistant', content: '' }));
          for (const word of text.match(/\S+\s*/g) ?? []) res.write(chunk(id, { content: word }));
          res.write(chunk(id, {}, 'stop'));
          res.write(`data: ${JSON.stringify({
            id, object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model: MODEL, choices: [],
            usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 },
          })}\n\n`);
          res.end('data: [DONE]\n\n');
        } else {
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({
            id, object: 'chat.completion', created: Math.floor(Date.now() / 1000), model: MODEL,
            choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
            usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 },
          }));
        }
        return;
      }
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: `no route for ${req.method} ${url.pathname}` } }));
    });
  };
  const server = await startLoopbackServer({ tls, port, host, handler });
  return { port: server.port, url: `${server.url}/v1`, requests, close: server.close };
}
