// An MCP server over streamable HTTP for the client's tests, built on the protocol SDK.
// Options (command line): --json (JSON answers instead of event streams), --stateless (no
// sessions), --bearer TOKEN (401 without "Authorization: Bearer TOKEN"), --slow-init MS (the
// initialize answer waits that long). Listens on 127.0.0.1:$PORT and writes "listening on port N"
// to stderr once it does.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { createRequire } from "node:module";

const require = createRequire(process.env.VOREL_NODE_MODULES + "/");
const sdk = (path) => import(require.resolve("@modelcontextprotocol/sdk/" + path));
const { Server } = await sdk("server/index.js");
const { StreamableHTTPServerTransport } = await sdk("server/streamableHttp.js");
const { ListToolsRequestSchema, CallToolRequestSchema } = await sdk("types.js");

const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const json = flag("--json");
const stateless = flag("--stateless");
const bearer = option("--bearer");
const slowInitMs = Number(option("--slow-init") || 0);

const object = { type: "object", properties: { text: { type: "string" } } };
// Three pages of tools.
const pages = [
  [{ name: "shout", description: "Upper-cases text", inputSchema: object }],
  [{ name: "fail", description: "Always fails", inputSchema: object }, { name: "two_parts", inputSchema: object }],
  [{ name: "picture", description: "An image only", inputSchema: object },
   { name: "a.b", description: "Dotted name", inputSchema: object }],
];

function makeServer() {
  const server = new Server({ name: "vorel-fixture", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    const page = Number(request.params?.cursor ?? 0);
    const result = { tools: pages[page] };
    if (page + 1 < pages.length) result.nextCursor = String(page + 1);
    return result;
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const text = String(request.params.arguments?.text ?? "");
    switch (request.params.name) {
      case "shout": return { content: [{ type: "text", text: text.toUpperCase() }] };
      case "fail": return { content: [{ type: "text", text: "it broke: " + text }], isError: true };
      case "two_parts": return { content: [{ type: "text", text: "one" }, { type: "text", text: "two" }] };
      case "picture": return { content: [{ type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" }] };
      case "a.b": return { content: [{ type: "text", text: "dotted " + text }] };
    }
    throw new Error("Tool " + request.params.name + " not found");
  });
  return server;
}

const sessions = new Map();
const log = (line) => process.stderr.write(line + "\n");

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  log(`${req.method} ${req.url} session=${req.headers["mcp-session-id"] ?? "-"} version=${req.headers["mcp-protocol-version"] ?? "-"}`);
  if (bearer && req.headers["authorization"] !== "Bearer " + bearer) {
    res.writeHead(401, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "unauthorized" }));
    return;
  }
  const body = req.method === "POST" ? await readBody(req) : undefined;
  if (slowInitMs && body && body.method === "initialize") await new Promise((r) => setTimeout(r, slowInitMs));
  const sessionId = req.headers["mcp-session-id"];
  let transport;
  if (stateless) {
    transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: json });
    await makeServer().connect(transport);
  } else if (sessionId && sessions.has(sessionId)) {
    transport = sessions.get(sessionId);
  } else if (!sessionId && body && body.method === "initialize") {
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: json,
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onclose = () => sessions.delete(transport.sessionId);
    await makeServer().connect(transport);
  } else {
    res.writeHead(sessionId ? 404 : 400, { "Content-Type": "application/json" })
      .end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message: "No session" }, id: null }));
    return;
  }
  await transport.handleRequest(req, res, body);
});

httpServer.listen(Number(process.env.PORT), "127.0.0.1", () => log("listening on port " + process.env.PORT));
