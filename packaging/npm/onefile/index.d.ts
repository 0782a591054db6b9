// Types of the onefile package's JavaScript API.

/** Options of `onefile build`, by their names in camelCase. */
export interface BuildOptions {
  /** The application directory. */
  appDir: string;
  /** The program to start, relative to appDir. */
  launch: string;
  /** The launcher to write, outside appDir. */
  output: string;
  unpackSpec?: string;
  company?: string;
  product?: string;
  version?: string;
  description?: string;
  copyright?: string;
  /** zstd level 1-22 (default 19). */
  level?: number;
  /** The largest decoder window as a power of two, 10-27 (default 22). */
  windowLog?: number;
  console?: boolean;
  gui?: boolean;
  /** An .ico file; by default the launch target's own icon. */
  icon?: string;
  keepPayload?: string;
  depfile?: string;
  /** Fixed arguments, put before the user's (each is one --arg). */
  args?: string[];
  /** Patterns of paths inside appDir to leave out, as in .gitignore. */
  exclude?: string[];
  progressWindow?: boolean;
  removeAfterExit?: boolean;
  check?: 'full' | 'quick';
  /** Options this list does not name yet, passed on as --kebab-case. */
  [option: string]: string | number | boolean | string[] | undefined;
}

/** Options of `onefile link`: the payload file and the launcher's settings. */
export interface LinkOptions {
  payload: string;
  output: string;
  unpackSpec?: string;
  company?: string;
  product?: string;
  version?: string;
  description?: string;
  copyright?: string;
  console?: boolean;
  gui?: boolean;
  icon?: string;
  args?: string[];
  progressWindow?: boolean;
  removeAfterExit?: boolean;
  check?: 'full' | 'quick';
  [option: string]: string | number | boolean | string[] | undefined;
}

/** A launcher's configuration, as `onefile list --json` shows it. */
export interface LauncherConfig {
  subsystem: 'gui' | 'console';
  unpackSpec: string;
  company: string;
  product: string;
  version: string;
  unpacksTo: string;
  arguments: string[];
  removeAfterExit: boolean;
  progressWindow: boolean;
  check: 'full' | 'quick';
  description: string;
  copyright: string;
  [field: string]: unknown;
}

/** What every command's JSON result holds. */
export interface Result {
  command: string;
  ok: boolean;
  warnings: string[];
  errors: string[];
}

export interface LinkResult extends Result {
  output: string;
  launcherBytes: number;
  payloadBytes: number;
  config: LauncherConfig;
}

export interface BuildResult extends LinkResult {
  files: number;
  inputBytes: number;
  excludes: { pattern: string; matched: number }[];
}

export interface VerifyResult extends Result {
  launcher: string;
  sound: boolean;
  problems: string[];
}

export interface ExtractResult extends Result {
  launcher: string;
  directory: string;
  written: number;
  bytesWritten: number;
  inPlace: number;
}

/** The Error a command rejects with: the tool's one-line message (for a
 * launcher verify finds unsound, its first problem's line). */
export interface OnefileError extends Error {
  result: Result | null;
  exitCode: number | null;
}

export function build(options: BuildOptions): Promise<BuildResult>;
export function link(options: LinkOptions): Promise<LinkResult>;
export function verify(launcher: string): Promise<VerifyResult>;
export function extract(launcher: string, directory: string): Promise<ExtractResult>;
/** The full path of this platform's onefile program. */
export function executablePath(): string;
