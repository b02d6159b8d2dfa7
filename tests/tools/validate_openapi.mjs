// Validates an OpenAPI document file with @apidevtools/swagger-parser and,
// when it is valid, prints its operations as "METHOD path" lines.
// Usage: node validate_openapi.mjs <file>; exit status 1 when invalid.
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
try {
  const api = await SwaggerParser.validate(file);
  const methods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];
  for (const [path, item] of Object.entries(api.paths ?? {}))
    for (const m of methods) if (item[m]) console.log(`${m.toUpperCase()} ${path}`);
} catch (err) {
  console.error(`invalid: ${err.message}`);
  process.exit(1);
}
