// Everything an organisation runs for the launcher, on 127.0.0.1 only: the
// identity provider (a real OpenID provider), the key service that trades a
// sign-in's access token for a gateway key, and an OpenAI-compatible gateway
// that answers every prompt with a short text. The peers are the end-to-end
// tests' own, so the sandbox and the tests exercise the same organisation.
import { startGateway } from '../tests/support/gateway_stub.mjs';
import { startKeyService } from '../tests/support/key_service.mjs';
import { ISSUER_PATH, approve as approveAt, startOidcProvider } from '../tests/support/oidc_provider.mjs';

export const SANDBOX_ANSWER = 'Hello from the Nuvra sandbox gateway. Your prompt reached the organisation, and this is its answer.';

// ports: { issuer, service, gateway } (0 or absent = any free port).
// tls: HTTPS with the throw-away test CA (its file is `caFile`), else plain HTTP.
// autoApprove: every user code is approved as soon as it is issued, signed in
//   as `account`, the way a person would approve it in the browser.
// answer: the gateway's answer, a text or a function of the request body.
// log: called with a line for every automatic approval and its outcome.
// releaseDir: the key service's origin also serves the release files in it.
//
// Resolves to { issuerURL, serviceURL, gatewayURL, caFile, approve(link),
// approvals, keyRequests, gatewayRequests, close() }. `approvals` holds the
// promise of every automatic approval, so a caller can see one fail.
export async function startOrganisation({
  ports = {}, tls = true, autoApprove = false, account = 'alice', answer = SANDBOX_ANSWER, log = () => {}, releaseDir,
} = {}) {
  const started = [];
  const closeAll = async () => {
    for (const service of started.reverse()) await service.close();
    started.length = 0;
  };
  try {
    const idp = await startOidcProvider({ port: ports.issuer ?? 0, tls });
    started.push(idp);
    const keys = await startKeyService({ userinfo: `${idp.issuer}/me`, port: ports.service ?? 0, tls, releaseDir });
    started.push(keys);
    const gateway = await startGateway({ port: ports.gateway ?? 0, tls, answer });
    started.push(gateway);

    const approve = (link, options) => approveAt(link, { account, ...options });
    const approvals = [];
    if (autoApprove) {
      idp.provider.on('device_authorization.success', (ctx, body) => {
        const approval = approve(body.verification_uri_complete);
        approval.then(
          () => log(`approved user code ${body.user_code} as ${account}`),
          (err) => log(`could not approve user code ${body.user_code}: ${err.message}`),
        );
        approvals.push(approval);
      });
    }

    return {
      issuerURL: idp.issuer,
      serviceURL: keys.url,
      gatewayURL: gateway.url,
      caFile: idp.caFile,
      approve,
      approvals,
      keyRequests: keys.requests,
      gatewayRequests: gateway.requests,
      close: closeAll,
    };
  } catch (err) {
    await closeAll();
    throw err;
  }
}

export { ISSUER_PATH };
