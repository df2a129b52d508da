// The local API against its real consumer: headless Chromium loads pages from the allowed
// development origin, from the web application's origin, from a foreign one and from a name
// that resolves to 127.0.0.1 (DNS rebinding), and each calls the running application with
// fetch. A JSON POST makes the browser send its CORS
// preflight first, so this proves the preflight answer and the CORS headers as the browser
// reads them.
//
// Usage: node cors.test.mjs <QuorvaneDesktop> <web application origin>
// Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium or no playwright-core on this machine).

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const SKIP = 77;
const [appPath, webAppOrigin] = process.argv.slice(2);
if (!appPath || !webAppOrigin) {
    console.error('usage: node cors.test.mjs <QuorvaneDesktop> <web application origin>');
    process.exit(2);
}

function findChromium() {
    const candidates = [process.env.CHROMIUM, '/usr/bin/chromium'];
    for (const dir of (process.env.PATH || '').split(path.delimiter))
        candidates.push(path.join(dir, 'chromium'), path.join(dir, 'chromium-browser'));
    return candidates.find((file) => file && fs.existsSync(file));
}

const chromiumPath = findChromium();
if (!chromiumPath) {
    console.log('SKIP: Chromium is not installed');
    process.exit(SKIP);
}
let chromium;
try {
    ({ chromium } = await import('playwright-core'));
} catch (error) {
    console.log(`SKIP: playwright-core is not installed (scripts/setup-test-tools installs it): ${error.message}`);
    process.exit(SKIP);
}

const tree = JSON.stringify({
    nodes: [
        { id: 'top', type: 'and-gate', data: { eventSn: 'TOP' } },
        { id: 'g', type: 'or-gate', data: { eventSn: 'G' } },
        { id: 'a', type: 'basic-event', data: { eventSn: 'a', unavailability: 0.1 } },
        { id: 'b', type: 'basic-event', data: { eventSn: 'b', unavailability: 0.2 } },
        { id: 'c', type: 'basic-event', data: { eventSn: 'c', unavailability: 0.5 } },
    ],
    edges: [
        { source: 'top', target: 'g' },
        { source: 'top', target: 'c' },
        { source: 'g', target: 'a' },
        { source: 'g', target: 'b' },
    ],
});
const page = '<!doctype html><meta charset="utf-8"><title>editor</title><p>editor</p>';

const cleanups = [];
const deadline = setTimeout(() => {
    console.error('FAIL: the test did not finish within 90 s');
    process.exit(1);
}, 90000);

// The application, with its own temporary folder (so its own lock file) and no display.
function startApp() {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-browser-'));
    const child = spawn(appPath, [], {
        env: { ...process.env, TMPDIR: tmp, XDG_RUNTIME_DIR: tmp, QT_QPA_PLATFORM: 'offscreen' },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const app = { child, tmp, log: '', exited: null };
    const collect = (chunk) => (app.log += chunk.toString('utf8'));
    child.stdout.on('data', collect);
    child.stderr.on('data', collect);
    app.exit = new Promise((resolve) =>
        child.on('exit', (code, signal) => resolve((app.exited = { code, signal }))));
    app.port = new Promise((resolve, reject) => {
        const poll = setInterval(() => {
            const match = /健康检查: GET {2}http:\/\/localhost: (\d+) \/api\/health/.exec(app.log);
            if (match || app.exited) {
                clearInterval(poll);
                match ? resolve(Number(match[1])) : reject(new Error(`app exited:\n${app.log}`));
            }
        }, 20);
    });
    return app;
}

function serve(port, tls) {
    const handler = (request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(page);
    };
    const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server));
    });
}

// Runs fetch inside the page; a CORS refusal comes back as the error's name. With
// `headers`, the answer's allowed-origin header is read as the browser received it (scripts
// cannot read it themselves).
async function call(tab, url, init, { headers = false } = {}) {
    const response = headers
        ? tab.waitForResponse((r) => r.url() === url && r.request().method() === (init.method || 'GET'))
        : null;
    const result = await tab.evaluate(
        async ({ url, init }) => {
            try {
                const response = await fetch(url, init);
                return { status: response.status, body: await response.json() };
            } catch (error) {
                return { error: error.name };
            }
        },
        { url, init });
    if (response)
        result.allowOrigin = (await (await response).allHeaders())['access-control-allow-origin'];
    return result;
}

// A self-signed certificate for the web application's host, so that its origin can be served
// from this machine.
function makeCertificate(host, dir) {
    const key = path.join(dir, 'key.pem');
    const cert = path.join(dir, 'cert.pem');
    const openssl = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
        '-subj', `/CN=${host}`, '-keyout', key, '-out', cert], { stdio: 'ignore' });
    if (openssl.status !== 0)
        throw new Error('openssl could not make a certificate');
    return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

const postTree = (body = tree) => ({
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
});
const requests = (log, method) => log.split('\n').filter((l) => l.startsWith(`HTTP请求: "${method}"`));

const results = [];
async function check(name, body) {
    try {
        await body();
        results.push(true);
        console.log(`PASS: ${name}`);
    } catch (error) {
        results.push(false);
        console.log(`FAIL: ${name}\n${error.stack}`);
    }
}

let app;
try {
    app = startApp();
    cleanups.push(() => app.exited || app.child.kill('SIGKILL'));
    const port = await app.port;
    const api = `http://127.0.0.1:${port}`;

    const devServer = await serve(8173);
    cleanups.push(() => devServer.close());
    const foreignServer = await serve(0);
    cleanups.push(() => foreignServer.close());
    const foreignOrigin = `http://localhost:${foreignServer.address().port}`;

    const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
    cleanups.push(() => browser.close());

    await check('the dev origin posts a tree after its preflight and reads the analysis', async () => {
        const tab = await browser.newPage();
        await tab.goto('http://localhost:8173/');
        const answer = await call(tab, `${api}/api/analyze?includePathSets=true`, postTree(),
            { headers: true });
        assert.equal(answer.error, undefined);
        assert.equal(answer.status, 200);
        assert.equal(answer.allowOrigin, 'http://localhost:8173');
        assert.equal(answer.body.code, 0);
        assert.equal(answer.body.message, 'Success');
        assert.deepEqual(answer.body.data.minimalCutSets, [['a', 'c'], ['b', 'c']]);
        assert.deepEqual(answer.body.data.minimalPathSets, [['a', 'b'], ['c']]);
        const lines = app.log.split('\n');
        const preflight = lines.indexOf('HTTP请求: "OPTIONS" "/api/analyze?includePathSets=true"');
        const post = lines.indexOf('HTTP请求: "POST" "/api/analyze?includePathSets=true"');
        assert.ok(preflight >= 0 && post > preflight, `preflight before the post:\n${app.log}`);
        await tab.close();
    });

    await check('the dev origin reads health and error answers', async () => {
        const tab = await browser.newPage();
        await tab.goto('http://localhost:8173/');
        const health = await call(tab, `${api}/api/health`, {});
        assert.equal(health.status, 200);
        assert.equal(health.body.data.version, '1.1.9');
        assert.equal(health.body.data.analyzer_ready, true);
        const failed = await call(tab, `${api}/api/analyze`, postTree('{not json'));
        assert.equal(failed.status, 500);
        assert.ok(failed.body.message.startsWith('分析失败: '), failed.body.message);
        assert.equal(failed.body.data, null);
        const missing = await call(tab, `${api}/api/nowhere`, {});
        assert.equal(missing.status, 404);
        await tab.close();
    });

    // The web application is a public https page; Chromium lets it reach the loopback address
    // only with the user's local-network permission, granted here, and after a preflight that
    // the service answers itself.
    await check('the web application origin, a public page, is served after its preflight', async () => {
        const webApp = new URL(webAppOrigin);
        const webServer = await serve(0, makeCertificate(webApp.hostname, app.tmp));
        cleanups.push(() => webServer.close());
        const served = `127.0.0.1:${webServer.address().port}`;
        const publicBrowser = await chromium.launch({
            executablePath: chromiumPath,
            headless: true,
            args: [...args, '--ignore-certificate-errors',
                `--host-resolver-rules=MAP ${webApp.hostname} ${served}`,
                `--ip-address-space-overrides=${served}=public`],
        });
        cleanups.push(() => publicBrowser.close());
        const context = await publicBrowser.newContext({ permissions: ['local-network-access'] });
        const tab = await context.newPage();
        await tab.goto(`${webAppOrigin}/`);
        const preflightsBefore = requests(app.log, 'OPTIONS').length;
        const answer = await call(tab, `${api}/api/analyze`, postTree(), { headers: true });
        assert.equal(answer.error, undefined);
        assert.equal(answer.status, 200);
        assert.equal(answer.allowOrigin, webAppOrigin);
        assert.deepEqual(answer.body.data.minimalCutSets, [['a', 'c'], ['b', 'c']]);
        assert.equal(requests(app.log, 'OPTIONS').length, preflightsBefore + 1);
        await publicBrowser.close();
    });

    await check('a foreign origin is refused before its tree is analysed', async () => {
        const tab = await browser.newPage();
        await tab.goto(`${foreignOrigin}/`);
        const postsBefore = requests(app.log, 'POST').length;
        const answer = await call(tab, `${api}/api/analyze`, postTree());
        assert.equal(answer.error, 'TypeError');
        const health = await call(tab, `${api}/api/health`, {});
        assert.equal(health.error, 'TypeError');
        assert.equal(requests(app.log, 'POST').length, postsBefore, 'the browser sent the post');
        await tab.close();
    });

    // DNS rebinding: a page from a name the attacker makes resolve to 127.0.0.1 is same-origin
    // with the service, so no CORS check applies; only the Host header gives it away.
    await check('a page on a rebinding name cannot read the service', async () => {
        const rebindBrowser = await chromium.launch({
            executablePath: chromiumPath,
            headless: true,
            args: [...args, '--host-resolver-rules=MAP rebind.test 127.0.0.1'],
        });
        cleanups.push(() => rebindBrowser.close());
        const tab = await rebindBrowser.newPage();
        const site = `http://rebind.test:${port}`;
        await tab.goto(`${site}/`);
        const analysesBefore = app.log.split('Local analysis finished').length;
        const health = await call(tab, `${site}/api/health`, {});
        assert.equal(health.error, undefined);
        assert.equal(health.status, 403);
        assert.deepEqual(health.body, { code: 403, data: null, message: '请求主机不被允许' });
        const answer = await call(tab, `${site}/api/analyze`, postTree());
        assert.equal(answer.status, 403);
        assert.equal(answer.body.data, null);
        assert.equal(app.log.split('Local analysis finished').length, analysesBefore,
            'an analysis ran for the rebinding page');
        await rebindBrowser.close();
    });

    await check('the application shuts down on request and removes its lock', async () => {
        app.child.kill('SIGTERM');
        const { code } = await app.exit;
        assert.equal(code, 0);
        assert.equal(requests(app.log, 'OPTIONS').length >= 1, true);
        assert.equal(app.log.split('HTTP API服务器已停止').length - 1, 1);
        assert.equal(fs.existsSync(path.join(app.tmp, 'QuorvaneApp.lock')), false);
    });
} catch (error) {
    results.push(false);
    console.log(`FAIL: set-up\n${error.stack}\n${app ? app.log : ''}`);
} finally {
    for (const cleanup of cleanups.reverse()) {
        try {
            await cleanup();
        } catch {
            // already gone
        }
    }
    if (app)
        fs.rmSync(app.tmp, { recursive: true, force: true });
    clearTimeout(deadline);
}

const passed = results.filter(Boolean).length;
console.log(`${passed} passed, ${results.length - passed} failed`);
process.exit(passed === results.length ? 0 : 1);
