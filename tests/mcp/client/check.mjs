// Drives the assistant server with the protocol's official client over its Streamable HTTP
// transport (JSON posted, JSON answered) and checks every answer.
// Usage: node check.mjs <path of mcp_test_server>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const serverPath = process.argv[2];
if (!serverPath) {
  console.error('usage: node check.mjs <mcp_test_server>');
  process.exit(2);
}
const home = mkdtempSync(join(tmpdir(), 'lorelight-mcp-'));
const server = spawn(serverPath, [], { env: { ...process.env, LORELIGHT_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
const port = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: server.stdout });
  lines.once('line', (line) => resolve(Number(line)));
  server.once('exit', (code) => reject(new Error(`server ended early with ${code}`)));
});

function markdownFiles(dir) {
  let out = [];
  for (const name of readdirSync(dir)) {
    if (name.startsWith('.')) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out = out.concat(markdownFiles(path));
    else if (name.endsWith('.md')) out.push(path);
  }
  return out;
}

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

let passed = 0;
async function check(name, body) {
  await body();
  passed += 1;
  console.log(`ok ${passed} - ${name}`);
}

const client = new Client({ name: 'lorelight-check', version: '1.0.0' });
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/`));
try {
  await check('initialize', async () => {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'lorelight', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {}, resources: {} });
  });

  await check('ping', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  await check('tools/list', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['list_notes', 'search_notes', 'get_note', 'create_note', 'update_note']);
    assert.deepEqual(tools[4].inputSchema.required, ['id', 'content']);
  });

  let id;
  await check('create_note', async () => {
    const out = text(await client.callTool({ name: 'create_note', arguments: { content: '# Harbour walk\nGulls over the pier', tags: ['walks', 'sea'] } }));
    const match = /^Created note with ID: ([0-9a-f-]{36})\n\nContent: # Harbour walk\nGulls over the pier\.\.\.$/.exec(out);
    assert.ok(match, out);
    id = match[1];
    await client.callTool({ name: 'create_note', arguments: { content: 'Second note about bread' } });
  });

  await check('list_notes', async () => {
    const out = text(await client.callTool({ name: 'list_notes', arguments: { limit: 1, offset: 1 } }));
    assert.match(out, new RegExp(`^Found 2 notes \\(showing 1\\):\\n\\n- \\[${id}\\] Harbour walk \\(\\d{4}-\\d\\d-\\d\\d\\): # Harbour walk Gulls over the pier$`));
  });

  await check('search_notes', async () => {
    const out = text(await client.callTool({ name: 'search_notes', arguments: { query: 'gulls' } }));
    assert.equal(out, `Found 1 notes matching "gulls":\n\n**Harbour walk** (${id}) [walks, sea]\n# Harbour walk Gulls over the pier`);
  });

  await check('get_note', async () => {
    const out = text(await client.callTool({ name: 'get_note', arguments: { id } }));
    assert.match(out, new RegExp(`^# Harbour walk\\n\\*\\*ID:\\*\\* ${id}\\n\\*\\*Created:\\*\\* \\d{4}-\\d\\d-\\d\\d\\n\\*\\*Updated:\\*\\* \\d{4}-\\d\\d-\\d\\d\\n\\*\\*Tags:\\*\\* walks, sea\\n\\n# Harbour walk\\nGulls over the pier\\n$`));
  });

  await check('update_note', async () => {
    assert.equal(text(await client.callTool({ name: 'update_note', arguments: { id, content: '# Harbour walk\nTide was out' } })), `Updated note: ${id}`);
    assert.match(text(await client.callTool({ name: 'get_note', arguments: { id } })), /\n\n# Harbour walk\nTide was out\n$/);
    assert.equal(markdownFiles(home).length, 2);
  });

  await check('tool error', async () => {
    await assert.rejects(client.callTool({ name: 'get_note', arguments: { id: 'no-such-note' } }), (e) => {
      assert.ok(e instanceof McpError, String(e));
      assert.equal(e.code, -32603);
      assert.match(e.message, /Internal error: Exception: Note not found: no-such-note/);
      return true;
    });
  });

  await check('resources/list', async () => {
    const { resources } = await client.listResources();
    assert.equal(resources.length, 2);
    const harbour = resources.find((r) => r.uri === `notes://${id}`);
    assert.deepEqual(harbour, { uri: `notes://${id}`, name: 'Harbour walk', description: '# Harbour walk\nTide was out', mimeType: 'text/markdown' });
  });

  await check('resources/read', async () => {
    const { contents } = await client.readResource({ uri: `notes://${id}` });
    assert.equal(contents.length, 1);
    assert.equal(contents[0].uri, `notes://${id}`);
    assert.equal(contents[0].mimeType, 'text/markdown');
    assert.match(contents[0].text, /^# Harbour walk\n\*\*ID:\*\* /);
  });

  await check('a hundred tool calls at once', async () => {
    // An assistant that runs its tools side by side: the client opens a connection for each call
    // still waiting for its answer.
    const outs = await Promise.all(
      Array.from({ length: 100 }, (_, i) => client.callTool({ name: 'create_note', arguments: { content: `Burst note ${i}` } })),
    );
    outs.forEach((out, i) => assert.match(text(out), new RegExp(`^Created note with ID: [0-9a-f-]{36}\\n\\nContent: Burst note ${i}\\.\\.\\.$`)));
    assert.match(text(await client.callTool({ name: 'list_notes', arguments: {} })), /^Found 102 notes \(showing 20\):/);
    assert.equal(markdownFiles(home).length, 102);
  });
} finally {
  await client.close().catch(() => {});
  server.kill();
  rmSync(home, { recursive: true, force: true });
}
console.log(`${passed} passed, 0 failed`);
