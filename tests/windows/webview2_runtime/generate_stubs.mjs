// Writes the base classes of the test runtime's objects from the WebView2 SDK's own header: for
// each interface named, a class that answers every method of it and of the interfaces it extends
// with E_NOTIMPL, and lists the interface ids of that chain. The runtime's objects override what
// they record or answer; a method the shell calls that the runtime does not implement fails the
// call, as a runtime without it would.
//
//   node generate_stubs.mjs WEBVIEW2_H OUT_HPP INTERFACE...
import fs from 'node:fs';

const [header, out, ...names] = process.argv.slice(2);
const text = fs.readFileSync(header, 'utf8').replace(/\r\n/g, '\n');

function declaration(name) {
  const pattern = new RegExp(`\\n    ${name} : public (\\w+)\\n    \\{\\n    public:\\n([\\s\\S]*?)\\n    \\};`);
  const found = text.match(pattern);
  if (!found) throw new Error(`${header} declares no interface ${name}`);
  const methods = [];
  const method = /virtual (?:\/\*.*?\*\/ )?HRESULT STDMETHODCALLTYPE (\w+)\(([\s\S]*?)\) = 0;/g;
  for (const m of found[2].matchAll(method)) {
    const params = m[2].replace(/\/\*[\s\S]*?\*\//g, '').replace(/\s+/g, ' ').trim();
    methods.push({ name: m[1], params: params === 'void' ? '' : params });
  }
  return { parent: found[1], methods };
}

let body = '';
for (const name of names) {
  const chain = [];
  for (let at = name; at !== 'IUnknown'; ) {
    const found = declaration(at);
    chain.push({ name: at, ...found });
    at = found.parent;
  }
  body += `class ${name}Stub : public ${name} {\n public:\n`;
  for (const link of [...chain].reverse()) {
    for (const m of link.methods) {
      body += `  HRESULT STDMETHODCALLTYPE ${m.name}(${m.params}) override { return E_NOTIMPL; }\n`;
    }
  }
  body += `  static constexpr const IID* kInterfaces[] = {${chain.map((c) => `&IID_${c.name}`).join(', ')}};\n};\n\n`;
}

fs.writeFileSync(
  out,
  `// Made by generate_stubs.mjs from the WebView2 SDK's header; not kept in the tree.\n#pragma once\n` +
    `#include <WebView2.h>\n\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n\n` +
    body +
    `#pragma GCC diagnostic pop\n`,
);
