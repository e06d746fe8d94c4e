// A real OpenID Connect provider (npm oidc-provider) on loopback HTTPS, set up
// as the organisation's identity provider: the issuer path of the application,
// the public device-code client of the launcher, and an ID token that carries
// the e-mail address. Users approve or deny a code through the provider's own
// verification pages, driven with plain HTTP requests by `approve` and `deny`;
// the login and consent steps use a small interaction page of our own.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import querystring from 'node:querystring';

import { startLoopbackServer } from './loopback_server.mjs';
import { testCA } from './tls.mjs';

// The provider warns about its Node version on import; the warning is noise here.
const { default: Provider } = await (async () => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    return await import('oidc-provider');
  } finally {
    console.warn = warn;
  }
})();

export const ISSUER_PATH = '/application/o/nuvra-agent';
export const CLIENT_ID = 'nuvra-agent-cli';
const INTERACTION_PATH = '/interaction/';

// Accounts: any name signs in; "noemail" has no e-mail address.
function emailOf(account) {
  return account === 'noemail' ? undefined : `${account}@nuvra.example`;
}

function readBody(req) {
  return new Promise((resolve) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => { body += d; });
    req.on('end', () => resolve(querystring.parse(body)));
  });
}

// The provider's verification pages, reduced to their forms.
async function page(ctx, form) {
  ctx.type = 'html';
  ctx.body = `<!DOCTYPE html><html><body>${form}</body></html>`;
}

// Resolves to { issuer, url, port, caFile, provider, tokenRequests, close() }.
// `tls: false` serves plain HTTP, which a browser opens without a warning.
// `tokenRequests` counts the token endpoint's answers, by "error" code or "ok".
export async function startOidcProvider({ port = 0, tls = true } = {}) {
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const jwk = { ...privateKey.export({ format: 'jwk' }), kid: 'test', use: 'sig', alg: 'RS256' };
  let provider;
  const tokenRequests = [];

  const interaction = async (req, res) => {
    try {
      const details = await provider.interactionDetails(req, res);
      if (req.method === 'GET') {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end(`<form method="post"><input name="account"/><button>${details.prompt.name}</button></form>`);
        return;
      }
      const form = await readBody(req);
      let result;
      if (details.prompt.name === 'login') {
        result = { login: { accountId: String(form.account || 'alice') } };
      } else {
        const grant = details.grantId
          ? await provider.Grant.find(details.grantId)
          : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
        grant.addOIDCScope(details.params.scope ?? 'openid email profile');
        result = { consent: { grantId: await grant.save() } };
      }
      await provider.interactionFinished(req, res, result, { mergeWithLastSubmission: true });
    } catch (err) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(err?.message ?? err));
    }
  };

  let callback;
  const server = await startLoopbackServer({
    tls,
    port,
    handler: (req, res) => {
      if (req.url.startsWith(INTERACTION_PATH)) return interaction(req, res);
      if (!req.url.startsWith(ISSUER_PATH)) {
        res.writeHead(404);
        res.end();
        return undefined;
      }
      // Mounted under the issuer's path, as the application is at the real provider.
      req.baseUrl = ISSUER_PATH;
      req.url = req.url.slice(ISSUER_PATH.length) || '/';
      return callback(req, res);
    },
  });

  const issuer = `${server.url}${ISSUER_PATH}`;
  provider = new Provider(issuer, {
    clients: [{
      client_id: CLIENT_ID,
      token_endpoint_auth_method: 'none',
      grant_types: ['urn:ietf:params:oauth:grant-type:device_code'],
      response_types: [],
      redirect_uris: [],
    }],
    jwks: { keys: [jwk] },
    cookies: { keys: ['nuvra-test-cookie-key'] },
    scopes: ['openid', 'email', 'profile'],
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    conformIdTokenClaims: false,
    features: {
      deviceFlow: {
        enabled: true,
        userCodeInputSource: page,
        userCodeConfirmSource: page,
        successSource: (ctx) => page(ctx, '<p>Signed in. You may close this window.</p>'),
      },
      devInteractions: { enabled: false },
    },
    ttl: { AccessToken: 3600, DeviceCode: 600, Grant: 3600, IdToken: 3600, Interaction: 600, Session: 3600 },
    interactions: { url: (ctx, i) => `${INTERACTION_PATH}${i.uid}` },
    findAccount: (ctx, sub) => ({
      accountId: sub,
      claims: () => {
        const email = emailOf(sub);
        return email ? { sub, email, email_verified: true, name: sub } : { sub, name: sub };
      },
    }),
  });
  provider.on('grant.success', () => tokenRequests.push('ok'));
  provider.on('grant.error', (ctx, err) => tokenRequests.push(err.error ?? 'error'));
  callback = provider.callback();

  return {
    issuer,
    url: server.url,
    port: server.port,
    caFile: server.caFile,
    provider,
    tokenRequests,
    close: () => server.close(),
  };
}

// A browser in miniature: keeps cookies per name, follows nothing by itself.
class Browser {
  constructor() { this.cookies = new Map(); }

  request(method, url, form) {
    const body = form ? querystring.stringify(form) : undefined;
    const headers = { cookie: [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; ') };
    if (body !== undefined) {
      headers['content-type'] = 'application/x-www-form-urlencoded';
      headers['content-length'] = Buffer.byteLength(body);
    }
    return new Promise((resolve, reject) => {
      const secure = url.startsWith('https:');
      const req = (secure ? https : http).request(url, { method, headers, ...(secure && { ca: caPem() }) }, (res) => {
        for (const c of res.headers['set-cookie'] ?? []) {
          const [pair] = c.split(';');
          const eq = pair.indexOf('=');
          const value = pair.slice(eq + 1);
          if (/expires=Thu, 01 Jan 1970/i.test(c) || value === '') this.cookies.delete(pair.slice(0, eq));
          else this.cookies.set(pair.slice(0, eq), value);
        }
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location, text }));
      });
      req.on('error', reject);
      req.end(body);
    });
  }

  // Follows redirects from `url`; ends at the first page that is not a redirect.
  async follow(method, url, form) {
    let res = await this.request(method, url, form);
    let current = url;
    for (let hops = 0; res.status >= 300 && res.status < 400 && res.location; hops++) {
      if (hops > 20) throw new Error('too many redirects');
      current = new URL(res.location, current).href;
      res = await this.request('GET', current);
    }
    return { ...res, url: current };
  }
}

let trusted;
function caPem() {
  trusted ??= fs.readFileSync(testCA().caFile);
  return trusted;
}

function hidden(page, name) {
  const m = page.match(new RegExp(`name="${name}" value="([^"]*)"`));
  if (!m) throw new Error(`no ${name} field on the page:\n${page.slice(0, 500)}`);
  return m[1];
}

function formAction(page, base) {
  const m = page.match(/<form[^>]*action="([^"]+)"/);
  if (!m) throw new Error(`no form on the page:\n${page.slice(0, 500)}`);
  return new URL(m[1].replace(/&amp;/g, '&'), base).href;
}

// Walks the verification pages for `link` (the complete verification link) the
// way a user would. Resolves to the final page's text.
async function verify(link, { account, abort }) {
  const browser = new Browser();
  const entry = await browser.follow('GET', link);
  const action = formAction(entry.text, entry.url);
  const userCode = hidden(entry.text, 'user_code');
  const confirmPage = await browser.follow('POST', action, { xsrf: hidden(entry.text, 'xsrf'), user_code: userCode });
  const decision = { xsrf: hidden(confirmPage.text, 'xsrf'), user_code: userCode };
  if (abort) decision.abort = 'yes';
  else decision.confirm = 'yes';
  let page = await browser.follow('POST', formAction(confirmPage.text, confirmPage.url), decision);
  // Login, then consent: each is a page of ours that posts back to itself.
  for (let steps = 0; new URL(page.url).pathname.startsWith(INTERACTION_PATH); steps++) {
    if (steps > 4) throw new Error('the interaction does not end');
    page = await browser.follow('POST', page.url, { account });
  }
  if (page.status !== 200) throw new Error(`verification ended with ${page.status}: ${page.text.slice(0, 300)}`);
  return page.text;
}

export function approve(link, { account = 'alice' } = {}) {
  return verify(link, { account, abort: false });
}

export function deny(link) {
  return verify(link, { abort: true });
}
