export function App() {
  return (
    <main className="flex min-h-screen items-center justify-center bg-white text-neutral-900">
      <h1 className="text-2xl font-semibold">Quorvane</h1>
    </main>
  );
}
