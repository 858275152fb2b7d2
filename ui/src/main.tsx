import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke } from "./shell";

// Placeholder until the screens land: proves the page is served from the
// host and can call a host command.
function App() {
  const [result, setResult] = useState<string>("");
  return (
    <main style={{ fontFamily: "sans-serif", padding: 24 }}>
      <h1>Storyreel</h1>
      <button
        id="ping"
        onClick={() =>
          invoke("cleanup_session", { sessionId: "ping-check" }).then(
            (v) => setResult("ok: " + JSON.stringify(v)),
            (e) => setResult("error: " + String(e)),
          )
        }
      >
        Call host
      </button>
      <output id="result">{result}</output>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
