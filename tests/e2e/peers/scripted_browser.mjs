#!/usr/bin/env node
// A scripted "browser" for the login suites: set BROWSER to this file's path
// (xdg-open then runs `<this file> <url>`, and so does the bridge's opener
// wherever BROWSER is honoured). It follows the authorization URL over plain
// HTTP with a cookie jar, fills in and submits the sign-in and consent forms of
// peers/oauth_server.mjs, and lands on the redirect URI (the callback), the way
// a user's browser does.
//
// Environment:
//   SCRIPTED_BROWSER_LOG   file to which one JSON line per run is appended:
//                          { url, steps: [{ method, url, status }], callback,
//                            callbackStatus, callbackBody, error }
//                          ("callback" is the redirect address the browser
//                          ended on)
//   SCRIPTED_BROWSER_MODE  "approve" (default): allow at the consent form;
//                          "deny": press Deny (the server redirects with
//                          error=access_denied);
//                          "record": sign in and allow, but do not request the
//                          final redirect address: only record it (a browser
//                          on another machine than the listener);
//                          "ignore": record the URL and do nothing else (a
//                          browser nobody uses)
//   SCRIPTED_BROWSER_HOLD  when set to a path: once the browser has reached the
//                          callback address, it writes that address to
//                          "<path>.callback" and waits until a file "<path>"
//                          exists before requesting it (at most 120 s), so a
//                          test acts on the listener while the browser is late
//   SCRIPTED_BROWSER_SAY   when set: first write this text to standard output,
//                          and read standard input to its end into the log's
//                          "stdinText" (to see what the opener was given)
//
// Only the redirect URI named in the authorization URL counts as the callback;
// every other hop must stay on the authorization server. At most 20 hops.
import { appendFileSync, existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';

const MAX_HOPS = 20;
const HOLD_LIMIT_MS = 120000;

const startUrl = process.argv[2];
const mode = process.env.SCRIPTED_BROWSER_MODE ?? 'approve';
const logFile = process.env.SCRIPTED_BROWSER_LOG;
const entry = { url: startUrl, argv: process.argv.slice(2), steps: [] };

function finish(code) {
  if (logFile) appendFileSync(logFile, `${JSON.stringify(entry)}\n`);
  process.exit(code);
}

const cookies = new Map();

function storeCookies(response) {
  for (const line of response.headers.getSetCookie()) {
    const [pair] = line.split(';');
    const eq = pair.indexOf('=');
    if (eq <= 0) continue;
    const name = pair.slice(0, eq).trim();
    const value = pair.slice(eq + 1).trim();
    if (/max-age=0|expires=Thu, 01 Jan 1970/i.test(line)) cookies.delete(name);
    else cookies.set(name, value);
  }
}

function cookieHeader() {
  return [...cookies].map(([n, v]) => `${n}=${v}`).join('; ');
}

// The first form of the page whose submit button reads `button`.
function findForm(html, button) {
  for (const match of html.matchAll(/<form\b([^>]*)>([\s\S]*?)<\/form>/gi)) {
    const [, attributes, inner] = match;
    if (!new RegExp(`<button[^>]*>\\s*${button}\\s*</button>`, 'i').test(inner)) continue;
    const action = /action="([^"]*)"/i.exec(attributes)?.[1] ?? '';
    const fields = new URLSearchParams();
    for (const input of inner.matchAll(/<input\b([^>]*)>/gi)) {
      const name = /name="([^"]*)"/i.exec(input[1])?.[1];
      if (name) fields.append(name, /value="([^"]*)"/i.exec(input[1])?.[1] ?? '');
    }
    return { action: action.replace(/&amp;/g, '&'), fields };
  }
  return undefined;
}

async function request(method, url, body) {
  const headers = { cookie: cookieHeader(), accept: 'text/html' };
  if (body !== undefined) headers['content-type'] = 'application/x-www-form-urlencoded';
  const response = await fetch(url, { method, headers, body, redirect: 'manual' });
  storeCookies(response);
  const text = await response.text();
  entry.steps.push({ method, url, status: response.status });
  return { response, text };
}

try {
  if (process.env.SCRIPTED_BROWSER_SAY !== undefined) {
    process.stdout.write(`${process.env.SCRIPTED_BROWSER_SAY}\n`);
    entry.stdinText = readFileSync(0, 'utf8');
  }
  if (!startUrl) throw new Error('no URL given');
  if (mode === 'ignore') finish(0);
  const redirectUri = new URL(startUrl).searchParams.get('redirect_uri');
  if (!redirectUri) throw new Error('the authorization URL names no redirect_uri');
  const authOrigin = new URL(startUrl).origin;
  let method = 'GET';
  let url = startUrl;
  let body;
  for (let hop = 0; hop < MAX_HOPS; hop += 1) {
    if (url.startsWith(`${redirectUri}?`) || url === redirectUri) {
      entry.callback = url;
      if (mode === 'record') finish(0);
      const hold = process.env.SCRIPTED_BROWSER_HOLD;
      if (hold) {
        // Written whole under a temporary name, so the test never reads half.
        writeFileSync(`${hold}.callback.partial`, url);
        renameSync(`${hold}.callback.partial`, `${hold}.callback`);
        const deadline = Date.now() + HOLD_LIMIT_MS;
        while (!existsSync(hold)) {
          if (Date.now() > deadline) throw new Error('held at the callback for too long');
          await delay(20);
        }
      }
      const response = await fetch(url, { redirect: 'manual' });
      entry.callbackStatus = response.status;
      entry.callbackBody = await response.text();
      finish(0);
    }
    if (new URL(url).origin !== authOrigin) throw new Error(`left the authorization server for ${url}`);
    const { response, text } = await request(method, url, body);
    if (response.status >= 300 && response.status < 400) {
      url = new URL(response.headers.get('location'), url).href;
      method = 'GET';
      body = undefined;
      continue;
    }
    if (response.status !== 200) throw new Error(`${method} ${url} answered ${response.status}: ${text.slice(0, 500)}`);
    const form = findForm(text, 'Sign in') ?? findForm(text, mode === 'deny' ? 'Deny' : 'Allow');
    if (!form) throw new Error(`no form to submit at ${url}: ${text.slice(0, 500)}`);
    url = new URL(form.action, url).href;
    method = 'POST';
    body = form.fields.toString();
  }
  throw new Error(`more than ${MAX_HOPS} hops`);
} catch (error) {
  entry.error = String(error?.message ?? error);
  process.stderr.write(`scripted browser: ${entry.error}\n`);
  finish(1);
}
